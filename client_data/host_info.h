// The description of the computer that the client puts into the init data file for the application.
#pragma once
#include "client_data/coprocs.h"

class XML_READER;

constexpr int MAX_OPENCL_CPU_PROPS = 4;

// Processor, benchmarks, memory, disk, operating system and coprocessors of the host.
struct HOST_INFO {
    int timezone = 0;  // seconds east of UTC
    char domain_name[256] = "";
    char ip_addr[256] = "";
    char host_cpid[64] = "";
    int p_ncpus = 0;
    char p_vendor[256] = "";
    char p_model[256] = "";
    char p_features[1024] = "";  // kept in lower case
    double p_fpops = 0;          // benchmark results, kept non-negative
    double p_iops = 0;
    double p_membw = 0;
    double p_calculated = 0;  // when the benchmarks ran, seconds since 1970
    bool p_vm_extensions_disabled = false;
    double m_nbytes = 0;  // memory, bytes
    double m_cache = 0;
    double m_swap = 0;
    double d_total = 0;  // disk, bytes
    double d_free = 0;
    char os_name[256] = "";
    char os_version[256] = "";
    char product_name[256] = "";  // never read from the file
    char mac_address[256] = "";   // never read from the file
    char virtualbox_version[256] = "";
    COPROC_SET coprocs;
    int num_opencl_cpu_platforms = 0;  // records used in opencl_cpu_prop
    CPU_OPENCL_RECORD opencl_cpu_prop[MAX_OPENCL_CPU_PROPS];

    // Every field to its cleared value.
    void clear();
    // Reads the element whose "host_info" start tag was just read, through "</host_info>", over the present
    // values. With `benchmarks_only` only the benchmark results and host_cpid are taken. 0, or E_XML_SYNTAX when
    // the input ends first.
    int parse(XML_READER& xp, bool benchmarks_only);
};
