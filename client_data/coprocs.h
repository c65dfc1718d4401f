// The coprocessor and OpenCL descriptions nested in the host description of the init data file. The system reads
// them whole, element by element up to their end tags, and carries them for the application without using them.
#pragma once
#include <cstdint>

class XML_READER;

// One OpenCL device as the client saw it ("coproc_opencl" in a coprocessor, "opencl_cpu_info" for a CPU).
struct OPENCL_DEVICE_PROP {
    char name[256] = "";
    char vendor[256] = "";
    uint64_t vendor_id = 0;
    bool available = false;
    double global_mem_size = 0;   // bytes
    double local_mem_size = 0;    // bytes
    int max_clock_frequency = 0;  // MHz
    int max_compute_units = 0;
    char opencl_platform_version[64] = "";
    char opencl_device_version[64] = "";
    char opencl_driver_version[64] = "";
    char extensions[1024] = "";
    int device_num = 0;
    double peak_flops = 0;

    // Reads the rest of the element whose start tag was just read, through the end tag `end_tag` (with its '/').
    // 0, or E_XML_SYNTAX when the input ends first.
    int parse(XML_READER& xp, const char* end_tag);
};

// Where a GPU sits on the PCI bus ("pci_info").
struct PCI_INFO {
    bool present = false;  // a "pci_info" element was read
    int bus_id = 0;
    int device_id = 0;
    int domain_id = 0;

    // Reads through "</pci_info>"; 0 or E_XML_SYNTAX.
    int parse(XML_READER& xp);
};

// One kind of coprocessor: the CPU, or one "coproc_cuda", "coproc_ati" or "coproc_intel_gpu" element.
struct COPROC {
    char type[256] = "";  // "CPU", "NVIDIA", "ATI" or "intel_gpu"
    char name[256] = "";  // the device's model name
    int count = 0;        // devices of this kind
    double peak_flops = 0;
    double available_ram = 0;  // bytes
    bool have_cuda = false;
    bool have_cal = false;
    bool have_opencl = false;
    int device_num = 0;
    OPENCL_DEVICE_PROP opencl_prop;
    PCI_INFO pci_info;

    // Reads the rest of the element whose start tag was just read, through `end_tag`; 0 or E_XML_SYNTAX.
    int parse(XML_READER& xp, const char* end_tag);
};

constexpr int MAX_COPROC_TYPES = 8;

// The coprocessors of the host ("coprocs"). A read starts with the CPU record; one record follows per coprocessor
// element, as long as there is room (further ones are read and dropped).
struct COPROC_SET {
    int count = 0;
    COPROC coprocs[MAX_COPROC_TYPES];

    // No records.
    void clear();
    // Reads the element whose "coprocs" start tag was just read, through "</coprocs>"; 0 or E_XML_SYNTAX.
    int parse(XML_READER& xp);
};

// The OpenCL description of the CPU on one platform ("opencl_cpu_prop").
struct CPU_OPENCL_RECORD {
    char platform_vendor[256] = "";
    OPENCL_DEVICE_PROP opencl_prop;  // from "opencl_cpu_info"

    // Reads through "</opencl_cpu_prop>"; 0 or E_XML_SYNTAX.
    int parse(XML_READER& xp);
};
