// The slot directory and its "init_data.xml", on std::filesystem.
#include "slot_setup.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Replaces the value of the first <name> element, or adds the element before the document's end tag.
void set_element(std::string& doc, const std::string& name, const std::string& value)
{
    std::string open = "<" + name + ">";
    std::string close = "</" + name + ">";
    size_t at = doc.find(open);
    if (at != std::string::npos) {
        size_t from = at + open.size();
        size_t to = doc.find(close, from);
        if (to != std::string::npos) {
            doc.replace(from, to - from, value);
            return;
        }
    }
    std::string element = open + value + close + "\n";
    size_t end = doc.rfind("</app_init_data>");
    if (end == std::string::npos)
        doc += element;
    else
        doc.insert(end, element);
}

// Copies one file over `to`. The Windows build's library takes any two files for one and the same when the target
// exists (it compares inode numbers, which Windows files do not have) and refuses to replace it, so an existing
// target is removed first, unless it really is the source.
void copy_one_file(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    if (fs::exists(to, ec)) {
        if (fs::equivalent(from, to, ec) || ec) return;
        fs::remove(to, ec);
        if (ec) return;
    }
    if (!ec) fs::copy_file(from, to, ec);
}

// Copies the contents of the directory `from` into the directory `to`, replacing files of the same names and
// keeping what else `to` holds. Entry by entry rather than through the library's recursive copy, which on Windows
// fails for a slot that exists already and for a folder named with a trailing separator.
void copy_contents(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    fs::directory_iterator it(from, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        fs::path target = to / it->path().filename();
        if (it->is_directory(ec)) {
            if (!fs::is_directory(target, ec)) fs::create_directory(target, ec);
            if (!ec) copy_contents(it->path(), target, ec);
        } else if (!ec) {
            copy_one_file(it->path(), target, ec);
        }
        if (ec) return;
    }
}

}  // namespace

bool make_slot(const std::string& dir, const std::vector<std::string>& copies, std::string& out, std::string& error)
{
    std::error_code ec;
    fs::path slot;
    if (dir.empty()) {
        std::random_device rd;
        for (int attempt = 0; attempt < 100 && slot.empty(); ++attempt) {
            std::ostringstream name;
            name << "kalto_slot_" << std::hex << rd();
            fs::path p = fs::temp_directory_path(ec) / name.str();
            if (!ec && fs::create_directory(p, ec)) slot = p;
        }
        if (slot.empty()) {
            error = "cannot make a slot directory under the temporary folder";
            return false;
        }
    } else {
        slot = fs::absolute(dir, ec);
        fs::create_directories(slot, ec);
        if (!fs::is_directory(slot, ec)) {
            error = "cannot make the slot directory " + dir;
            return false;
        }
    }
    for (const std::string& c : copies) {
        fs::path from(c);
        if (fs::is_directory(from, ec)) {
            copy_contents(from, slot, ec);
        } else {
            copy_one_file(from, slot / from.filename(), ec);
        }
        if (ec) {
            error = "cannot copy " + c + " into the slot: " + ec.message();
            return false;
        }
    }
    out = slot.generic_string();
    return true;
}

std::string init_data_text(const std::string& template_text, const std::string& comm_name, int client_pid)
{
    std::string doc = template_text;
    if (doc.find("<app_init_data>") == std::string::npos) {
        doc = "<app_init_data>\n"
              "<app_name>kalto_slot</app_name>\n"
              "<slot>0</slot>\n"
              "<wu_cpu_time>0</wu_cpu_time>\n"
              "</app_init_data>\n";
    }
    set_element(doc, "comm_obj_name", comm_name);
    set_element(doc, "client_pid", std::to_string(client_pid));
    return doc;
}

platform::SHARED_MEMORY* create_client_segment(const std::string& name, size_t size, void** base)
{
    platform::SHARED_MEMORY* segment = platform::shm_create(name.c_str(), size, platform::SHM_NAMESPACE::PRIMARY, base);
    if (segment == nullptr) segment = platform::shm_create(name.c_str(), size, platform::SHM_NAMESPACE::FALLBACK, base);
    return segment;
}

bool read_whole_file(const std::string& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    out = all.str();
    return true;
}

bool write_whole_file(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}
