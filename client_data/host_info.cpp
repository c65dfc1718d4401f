// Reading the host description nested in the init data file.
#include "client_data/host_info.h"

#include "client_data/record_reading.h"
#include "platform/errors.h"

#include <cmath>

void HOST_INFO::clear() { *this = HOST_INFO(); }

namespace {

// In place, bytes 'A' to 'Z' only, whatever the process's locale.
void to_lower_ascii(char* text)
{
    for (; *text; ++text) {
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
    }
}

// A benchmark result: a negative value read is taken as its size.
bool match_benchmark(XML_READER& xp, const char* name, double& out)
{
    double value;
    if (!xp.match_double(name, value)) return false;
    out = std::fabs(value);
    return true;
}

}  // namespace

int HOST_INFO::parse(XML_READER& xp, bool benchmarks_only)
{
    for (;;) {
        if (!next_tag(xp)) return E_XML_SYNTAX;
        if (tag_is(xp, "/host_info")) return 0;

        if (match_benchmark(xp, "p_fpops", p_fpops)) continue;
        if (match_benchmark(xp, "p_iops", p_iops)) continue;
        if (match_benchmark(xp, "p_membw", p_membw)) continue;
        if (xp.match_double("p_calculated", p_calculated)) continue;
        if (xp.match_bool("p_vm_extensions_disabled", p_vm_extensions_disabled)) continue;
        if (xp.match_text("host_cpid", host_cpid, sizeof host_cpid)) continue;
        if (benchmarks_only) continue;

        if (xp.match_int("timezone", timezone)) continue;
        if (xp.match_text("domain_name", domain_name, sizeof domain_name)) continue;
        if (xp.match_text("ip_addr", ip_addr, sizeof ip_addr)) continue;
        if (xp.match_int("p_ncpus", p_ncpus)) continue;
        if (xp.match_text("p_vendor", p_vendor, sizeof p_vendor)) continue;
        if (xp.match_text("p_model", p_model, sizeof p_model)) continue;
        if (xp.match_text("p_features", p_features, sizeof p_features)) {
            to_lower_ascii(p_features);
            continue;
        }
        if (xp.match_double("m_nbytes", m_nbytes)) continue;
        if (xp.match_double("m_cache", m_cache)) continue;
        if (xp.match_double("m_swap", m_swap)) continue;
        if (xp.match_double("d_total", d_total)) continue;
        if (xp.match_double("d_free", d_free)) continue;
        if (xp.match_text("os_name", os_name, sizeof os_name)) continue;
        if (xp.match_text("os_version", os_version, sizeof os_version)) continue;
        if (xp.match_text("virtualbox_version", virtualbox_version, sizeof virtualbox_version)) continue;
        if (tag_is(xp, "coprocs")) {
            // A coprocessor list cut short is not the host description's failure: its own end tag decides.
            coprocs.parse(xp);
            continue;
        }
        if (tag_is(xp, "opencl_cpu_prop")) {
            // Read whole even when the four places are taken, so its content is not taken for the host's own.
            CPU_OPENCL_RECORD record;
            if (record.parse(xp) == 0 && num_opencl_cpu_platforms < MAX_OPENCL_CPU_PROPS) {
                opencl_cpu_prop[num_opencl_cpu_platforms++] = record;
            }
            continue;
        }
    }
}
