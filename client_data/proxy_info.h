// The client's proxy settings, carried in the init data file for the application; the system itself uses none.
#pragma once

class XML_READER;

// Proxy servers, ports and credentials. The two passwords are secrets: nothing of the system ever prints them.
struct PROXY_INFO {
    bool present = false;  // a read found an HTTP or SOCKS server name
    bool use_http_proxy = false;
    bool use_http_auth = false;
    char http_server_name[256] = "";
    int http_server_port = 80;
    char http_user_name[256] = "";
    char http_user_passwd[256] = "";  // secret
    bool use_socks_proxy = false;
    char socks_server_name[256] = "";
    int socks_server_port = 80;
    char socks5_user_name[256] = "";
    char socks5_user_passwd[256] = "";  // secret
    char no_proxy[256] = "";            // hosts reached without the proxy
    int autodetect_protocol = 0;        // never read from the file
    char autodetect_server_name[256] = "";
    int autodetect_port = 80;

    // Every field to its cleared value (both ports 80). The old bytes of the passwords are overwritten.
    void clear();
    // Reads the element whose "proxy_info" start tag was just read, through "</proxy_info>". Starts from all
    // zero and empty (ports 0, not 80). 0, or E_XML_SYNTAX when the input ends first.
    int parse(XML_READER& xp);
};
