// Reading the coprocessor and OpenCL records of the host description. Unknown items are passed over one at a time,
// so an element is always read up to its own end tag, and no nesting depth costs stack.
#include "client_data/coprocs.h"

#include "client_data/record_reading.h"
#include "platform/errors.h"
#include "support/text.h"

#include <cstdio>

// Fills the coprocessor and OpenCL records by pulling tags from one shared XML_READER. Each parse
// takes over just after its element's start tag and returns 0 once it has read the matching end
// tag, so the caller's loop goes on right behind the child element. Items may come in any order,
// and an absent one leaves its field as it was. Input that ends early gives E_XML_SYNTAX, which
// the parsers here hand up unchanged.
int OPENCL_DEVICE_PROP::parse(XML_READER& xp, const char* end_tag)
{
    for (;;) {
        if (!next_tag(xp)) return E_XML_SYNTAX;
        if (tag_is(xp, end_tag)) return 0;
        if (xp.match_text("name", name, sizeof name)) continue;
        if (xp.match_text("vendor", vendor, sizeof vendor)) continue;
        if (xp.match_uint64("vendor_id", vendor_id)) continue;
        if (xp.match_bool("available", available)) continue;
        if (xp.match_double("global_mem_size", global_mem_size)) continue;
        if (xp.match_double("local_mem_size", local_mem_size)) continue;
        if (xp.match_int("max_clock_frequency", max_clock_frequency)) continue;
        if (xp.match_int("max_compute_units", max_compute_units)) continue;
        if (xp.match_text("opencl_platform_version", opencl_platform_version, sizeof opencl_platform_version)) continue;
        if (xp.match_text("opencl_device_version", opencl_device_version, sizeof opencl_device_version)) continue;
        if (xp.match_text("opencl_driver_version", opencl_driver_version, sizeof opencl_driver_version)) continue;
        if (xp.match_text("extensions", extensions, sizeof extensions)) continue;
        if (xp.match_int("device_num", device_num)) continue;
        if (xp.match_double("peak_flops", peak_flops)) continue;
    }
}

int PCI_INFO::parse(XML_READER& xp)
{
    for (;;) {
        if (!next_tag(xp)) return E_XML_SYNTAX;
        if (tag_is(xp, "/pci_info")) {
            // Set only at the end tag, so an element cut short can leave numbers in the fields
            // while `present` stays false.
            present = true;
            return 0;
        }
        if (xp.match_int("bus_id", bus_id)) continue;
        if (xp.match_int("device_id", device_id)) continue;
        if (xp.match_int("domain_id", domain_id)) continue;
    }
}

// Does not touch `type`, which COPROC_SET::parse sets from the element's name before calling this.
int COPROC::parse(XML_READER& xp, const char* end_tag)
{
    for (;;) {
        if (!next_tag(xp)) return E_XML_SYNTAX;
        if (tag_is(xp, end_tag)) return 0;
        // The nested element has to be consumed by its own parser: it has "name", "peak_flops" and
        // "device_num" items too, and read in this loop they would land in the coprocessor's own
        // fields.
        if (tag_is(xp, "coproc_opencl")) {
            int retval = opencl_prop.parse(xp, "/coproc_opencl");
            if (retval) return retval;
            continue;
        }
        if (tag_is(xp, "pci_info")) {
            int retval = pci_info.parse(xp);
            if (retval) return retval;
            continue;
        }
        if (xp.match_text("name", name, sizeof name)) continue;
        if (xp.match_int("count", count)) continue;
        if (xp.match_double("peak_flops", peak_flops)) continue;
        if (xp.match_double("available_ram", available_ram)) continue;
        if (xp.match_bool("have_cuda", have_cuda)) continue;
        if (xp.match_bool("have_cal", have_cal)) continue;
        if (xp.match_bool("have_opencl", have_opencl)) continue;
        if (xp.match_int("device_num", device_num)) continue;
    }
}

// Assigning a fresh object also resets the records beyond `count` and everything nested in them.
void COPROC_SET::clear() { *this = COPROC_SET(); }

namespace {

// The coprocessor elements of "coprocs" and the type each one records.
struct COPROC_KIND {
    const char* element;
    const char* type;
};
// A further coprocessor element needs only a row here. Records are stored in the order of the
// input, not of this table.
const COPROC_KIND coproc_kinds[] = {
    {"coproc_cuda", "NVIDIA"},
    {"coproc_ati", "ATI"},
    {"coproc_intel_gpu", "intel_gpu"},
};

// Exact, case-sensitive match; null for any other tag. The result points into the constant table,
// so it stays valid.
const COPROC_KIND* coproc_kind_of(const char* tag)
{
    for (const COPROC_KIND& kind : coproc_kinds) {
        if (std::strcmp(tag, kind.element) == 0) return &kind;
    }
    return nullptr;
}

}  // namespace

// Drops what an earlier read left. After E_XML_SYNTAX the set still holds the records completed
// before the cut: with the CPU, one whole "coproc_cuda" and a broken "coproc_ati", `count` is 2.
// HOST_INFO::parse ignores the failure and keeps those.
int COPROC_SET::parse(XML_READER& xp)
{
    clear();
    // The CPU takes place 0 even when the element is empty, which leaves seven places for
    // coprocessors.
    text_copy(coprocs[0].type, "CPU", sizeof coprocs[0].type);
    count = 1;
    for (;;) {
        if (!next_tag(xp)) return E_XML_SYNTAX;
        if (tag_is(xp, "/coprocs")) return 0;
        const COPROC_KIND* kind = coproc_kind_of(xp.item_text);
        if (!kind) continue;
        char end_tag[64];
        // "coproc_ati" gives "/coproc_ati", the form in which tag_is is asked for end tags.
        std::snprintf(end_tag, sizeof end_tag, "/%s", kind->element);
        // Read whole even when there is no room left, so its content is not taken for the set's own.
        COPROC coproc;
        text_copy(coproc.type, kind->type, sizeof coproc.type);
        int retval = coproc.parse(xp, end_tag);
        if (retval) return retval;
        // Copied only after a complete read, so a broken element adds no record. An eighth
        // coprocessor finds `count` at 8 and is dropped, and the result is still 0.
        if (count < MAX_COPROC_TYPES) coprocs[count++] = coproc;
    }
}

int CPU_OPENCL_RECORD::parse(XML_READER& xp)
{
    for (;;) {
        if (!next_tag(xp)) return E_XML_SYNTAX;
        if (tag_is(xp, "/opencl_cpu_prop")) return 0;
        if (tag_is(xp, "opencl_cpu_info")) {
            // The device's "name" and "vendor" go to the nested record; only "platform_vendor"
            // belongs to this level.
            int retval = opencl_prop.parse(xp, "/opencl_cpu_info");
            if (retval) return retval;
            continue;
        }
        if (xp.match_text("platform_vendor", platform_vendor, sizeof platform_vendor)) continue;
    }
}
