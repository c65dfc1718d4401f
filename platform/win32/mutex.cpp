// Windows backend of the unnamed mutex: an unnamed, initially unowned mutex object.
#include "platform/mutex.h"

#include "win32.h"

namespace platform {

int MUTEX::create()
{
    if (object_) return 0;
    HANDLE h = CreateMutexA(nullptr, FALSE, nullptr);
    if (!h) return win32::last_error();
    object_ = h;
    return 0;
}

void MUTEX::lock()
{
    if (!object_ && create() != 0) return;
    WaitForSingleObject(static_cast<HANDLE>(object_), INFINITE);
}

void MUTEX::unlock()
{
    if (object_) ReleaseMutex(static_cast<HANDLE>(object_));
}

}  // namespace platform
