// POSIX backend of the unnamed mutex.
#include "platform/mutex.h"

#include "posix.h"

#include <pthread.h>

namespace platform {

// Keeps a heap-allocated pthread mutex behind object_, made by create() or else by the first
// lock().
int MUTEX::create()
{
    if (object_) return 0;
    pthread_mutex_t* m = new pthread_mutex_t;
    int rc = pthread_mutex_init(m, nullptr);
    if (rc != 0) {
        delete m;
        return rc;
    }
    // Set only after a successful init, so a failed create() leaves object_ null for another try.
    object_ = m;
    return 0;
}

void MUTEX::lock()
{
    if (!object_ && create() != 0) return;
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(object_));
}

void MUTEX::unlock()
{
    if (object_) pthread_mutex_unlock(static_cast<pthread_mutex_t*>(object_));
}

}  // namespace platform
