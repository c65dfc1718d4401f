// Working sets of a process tree on Windows: the process and its descendants by parent id in the system's list,
// each asked for its working set.
#include "platform/resident_memory.h"

#include "platform/process_list.h"
#include "platform/win32/win32.h"

#include <psapi.h>

#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {

bool process_tree_resident_bytes(PROCESS_HANDLE process, std::uint64_t& bytes)
{
    if (process == NO_PROCESS) return false;
    const DWORD root = ::GetProcessId(reinterpret_cast<HANDLE>(process));
    if (root == 0) return false;
    try {
        std::vector<SYSTEM_PROCESS> all;
        if (list_system_processes(all) != 0) return false;
        std::unordered_map<uint32_t, std::vector<const SYSTEM_PROCESS*>> children;
        const SYSTEM_PROCESS* top = nullptr;
        for (const SYSTEM_PROCESS& p : all) {
            children[p.parent_id].push_back(&p);
            if (p.id == root) top = &p;
        }
        if (top == nullptr) return false;
        std::uint64_t sum = 0;
        bool any = false;
        std::vector<const SYSTEM_PROCESS*> pending{top};
        std::unordered_set<uint32_t> seen;
        while (!pending.empty()) {
            const SYSTEM_PROCESS* p = pending.back();
            pending.pop_back();
            if (!seen.insert(p->id).second) continue;
            HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, p->id);
            if (h == nullptr) h = ::OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, p->id);
            if (h != nullptr) {
                PROCESS_MEMORY_COUNTERS counters{};
                if (::GetProcessMemoryInfo(h, &counters, sizeof counters)) {
                    sum += counters.WorkingSetSize;
                    any = true;
                }
                ::CloseHandle(h);
            }
            auto found = children.find(p->id);
            if (found == children.end()) continue;
            // A parent id reused by a later process names another's child: only those started after the parent.
            for (const SYSTEM_PROCESS* child : found->second)
                if (child->id != p->id && (child->create_time == 0 || child->create_time >= p->create_time))
                    pending.push_back(child);
        }
        if (!any) return false;
        bytes = sum;
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

}  // namespace platform
