// The crash report's modules, registers, call stacks and symbol names on POSIX: the modules from /proc/self/maps,
// the registers and stacks that the signal handlers took, and function names from the symbol tables of the
// modules' own files, read with raw calls (the loader's look-up takes a lock that a crashed thread may hold).
#include "platform/crash.h"

#include "platform/posix/crash_internal.h"
#include "platform/posix/posix.h"

#include <cstring>
#include <elf.h>
#include <link.h>

namespace platform {

using posix::copy_text;
using posix::text_length;

namespace {

// The modules of the last listing, for the name look-ups that follow it.
constexpr int max_known_modules = 256;
CRASH_MODULE known_modules[max_known_modules];
int known_module_count = 0;

bool read_at(int fd, void* out, size_t len, off_t at)
{
    char* p = static_cast<char*>(out);
    while (len > 0) {
        ssize_t n = ::pread(fd, p, len, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
        at += n;
    }
    return true;
}

// The function symbol of the module's file (its full symbol table, else its dynamic one) that holds the
// address `offset` bytes from the module's start. Read with raw calls from the file itself: the loader's own
// look-up (dladdr) takes the loader's lock, which a crashed thread may hold.
bool symbol_from_file(const char* path, uintptr_t offset, char* name, size_t len, uintptr_t& displacement)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool found = false;
    ElfW(Ehdr) header;
    static ElfW(Shdr) sections[256];
    static ElfW(Phdr) segments[64];
    static ElfW(Sym) symbols[256];
    if (read_at(fd, &header, sizeof header, 0) && memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) && header.e_shnum <= 256 &&
        header.e_phnum <= 64 && header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_phentsize == sizeof(ElfW(Phdr)) &&
        read_at(fd, sections, sizeof(ElfW(Shdr)) * header.e_shnum, static_cast<off_t>(header.e_shoff)) &&
        read_at(fd, segments, sizeof(ElfW(Phdr)) * header.e_phnum, static_cast<off_t>(header.e_phoff))) {
        // The module's start in memory is its first loaded page: addresses in the file count from there.
        uintptr_t lowest = UINTPTR_MAX;
        for (int i = 0; i < header.e_phnum; ++i)
            if (segments[i].p_type == PT_LOAD && segments[i].p_vaddr < lowest) lowest = segments[i].p_vaddr;
        if (lowest == UINTPTR_MAX) lowest = 0;
        uintptr_t address = (lowest & ~static_cast<uintptr_t>(0xFFF)) + offset;
        int table = -1;
        for (int i = 0; i < header.e_shnum; ++i)
            if (sections[i].sh_type == SHT_SYMTAB) table = i;
        if (table < 0)
            for (int i = 0; i < header.e_shnum; ++i)
                if (sections[i].sh_type == SHT_DYNSYM) table = i;
        if (table >= 0 && sections[table].sh_link < header.e_shnum && sections[table].sh_entsize == sizeof(ElfW(Sym))) {
            const ElfW(Shdr)& syms = sections[table];
            const ElfW(Shdr)& strings = sections[syms.sh_link];
            size_t total = syms.sh_size / sizeof(ElfW(Sym));
            uintptr_t best_value = 0;
            ElfW(Word) best_name = 0;
            for (size_t first = 0; first < total; first += 256) {
                size_t n = total - first < 256 ? total - first : 256;
                if (!read_at(fd, symbols, n * sizeof(ElfW(Sym)),
                             static_cast<off_t>(syms.sh_offset + first * sizeof(ElfW(Sym)))))
                    break;
                for (size_t i = 0; i < n; ++i) {
                    const ElfW(Sym)& sym = symbols[i];
                    int type = sym.st_info & 0xf;  // the type half of st_info, the same for both classes
                    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || sym.st_shndx == SHN_UNDEF) continue;
                    uintptr_t value = static_cast<uintptr_t>(sym.st_value);
                    if (address < value || (sym.st_size != 0 && address - value >= sym.st_size)) continue;
                    if (!found || value > best_value) {
                        found = true;
                        best_value = value;
                        best_name = sym.st_name;
                    }
                }
            }
            if (found && len > 0) {
                size_t room = len - 1;
                size_t available = best_name < strings.sh_size ? strings.sh_size - best_name : 0;
                if (room > available) room = available;
                found = room > 0 && read_at(fd, name, room, static_cast<off_t>(strings.sh_offset + best_name));
                if (found) {
                    name[room] = '\0';
                    for (size_t i = 0; i < room; ++i)
                        if (name[i] == '\0') break;
                    displacement = address - best_value;
                }
            }
        }
    }
    ::close(fd);
    return found && name[0] != '\0';
}

}  // namespace

int crash_list_modules(CRASH_MODULE* out, int max)
{
    // /proc/self/maps, line by line through a small window: one module per file, from its first mapping to the
    // end of its last.
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    static char window[16384];
    static char exe[512];
    ssize_t exe_len = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    exe[exe_len > 0 ? exe_len : 0] = '\0';
    size_t used = 0;
    int count = 0;
    bool at_end = false;
    while (!at_end || used > 0) {
        if (!at_end && used < sizeof window) {
            ssize_t n = ::read(fd, window + used, sizeof window - used);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                at_end = true;
            else
                used += static_cast<size_t>(n);
        }
        char* newline = static_cast<char*>(memchr(window, '\n', used));
        if (newline == nullptr) {
            if (at_end || used == sizeof window) used = 0;  // a last line without end, or one too long: dropped
            continue;
        }
        *newline = '\0';
        // "start-end perms offset dev inode path"
        const char* p = window;
        uintptr_t start = 0, end = 0;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))
            start = start * 16 + static_cast<uintptr_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10), ++p;
        if (*p == '-') ++p;
        while ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))
            end = end * 16 + static_cast<uintptr_t>(*p <= '9' ? *p - '0' : *p - 'a' + 10), ++p;
        for (int field = 0; field < 4 && *p != '\0'; ++field) {
            while (*p == ' ') ++p;
            while (*p != ' ' && *p != '\0') ++p;
        }
        while (*p == ' ') ++p;
        if (*p == '/') {
            CRASH_MODULE* module = count > 0 && strcmp(out[count - 1].path, p) == 0 ? &out[count - 1] : nullptr;
            if (module != nullptr) {
                if (end > module->base) module->size = end - module->base;
            } else if (count < max) {
                module = &out[count++];
                module->base = start;
                module->size = end - start;
                copy_text(module->path, sizeof module->path, p, text_length(p));
            }
        }
        size_t line = static_cast<size_t>(newline - window) + 1;
        memmove(window, window + line, used - line);
        used -= line;
    }
    ::close(fd);
    // The program first.
    for (int i = 1; i < count; ++i) {
        if (strcmp(out[i].path, exe) == 0) {
            CRASH_MODULE program = out[i];
            for (int j = i; j > 0; --j) out[j] = out[j - 1];
            out[0] = program;
            break;
        }
    }
    known_module_count = 0;
    for (int i = 0; i < count && i < max_known_modules; ++i) known_modules[known_module_count++] = out[i];
    return count;
}

int crash_thread_stack(uint32_t thread_id, uintptr_t* frames, int max, int timeout_ms)
{
    if (max > CRASH_MAX_FRAMES) max = CRASH_MAX_FRAMES;
    const posix::CRASHED_THREAD* crashed = posix::find_crashed(thread_id);
    if (crashed != nullptr) {
        int n = crashed->frame_count < max ? crashed->frame_count : max;
        for (int i = 0; i < n; ++i) frames[i] = crashed->frames[i];
        return n;
    }
    if (static_cast<pid_t>(thread_id) == posix::own_tid()) return 0;
    return posix::request_thread_stack(thread_id, frames, max, timeout_ms);
}

void crash_thread_registers(uint32_t thread_id, CRASH_REGISTERS& out)
{
    const posix::CRASHED_THREAD* crashed = posix::find_crashed(thread_id);
    if (crashed == nullptr) {
        out.count = 0;
        return;
    }
    out = crashed->registers;
}

bool crash_symbols_start(const char*) { return true; }

bool crash_symbol_name(uintptr_t pc, char* name, size_t len, uintptr_t& displacement)
{
    for (int i = 0; i < known_module_count; ++i) {
        const CRASH_MODULE& module = known_modules[i];
        if (pc >= module.base && pc - module.base < module.size)
            return symbol_from_file(module.path, pc - module.base, name, len, displacement);
    }
    return false;
}

bool crash_symbol_line(uintptr_t, char*, size_t, unsigned&) { return false; }

}  // namespace platform
