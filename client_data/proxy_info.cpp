// Reading the proxy settings nested in the init data file.
#include "client_data/proxy_info.h"

#include "platform/errors.h"
#include "support/xml.h"

#include <cstring>

void PROXY_INFO::clear() { *this = PROXY_INFO(); }

int PROXY_INFO::parse(XML_READER& xp)
{
    // A read does not start from the cleared values: ports the file leaves out read as 0.
    clear();
    http_server_port = 0;
    socks_server_port = 0;
    autodetect_port = 0;

    for (;;) {
        if (xp.read_item() == XML_STOP) return E_XML_SYNTAX;
        // Whatever is not recognised is passed over one item at a time, and quietly: a malformed password must
        // never reach a message.
        if (!xp.item_is_tag) continue;
        if (std::strcmp(xp.item_text, "/proxy_info") == 0) break;
        if (xp.match_bool("use_http_proxy", use_http_proxy)) continue;
        if (xp.match_bool("use_http_auth", use_http_auth)) continue;
        if (xp.match_text("http_server_name", http_server_name, sizeof http_server_name)) continue;
        if (xp.match_int("http_server_port", http_server_port)) continue;
        if (xp.match_text("http_user_name", http_user_name, sizeof http_user_name)) continue;
        if (xp.match_text("http_user_passwd", http_user_passwd, sizeof http_user_passwd)) continue;
        if (xp.match_bool("use_socks_proxy", use_socks_proxy)) continue;
        if (xp.match_text("socks_server_name", socks_server_name, sizeof socks_server_name)) continue;
        if (xp.match_int("socks_server_port", socks_server_port)) continue;
        if (xp.match_text("socks5_user_name", socks5_user_name, sizeof socks5_user_name)) continue;
        if (xp.match_text("socks5_user_passwd", socks5_user_passwd, sizeof socks5_user_passwd)) continue;
        if (xp.match_text("no_proxy", no_proxy, sizeof no_proxy)) continue;
    }
    present = http_server_name[0] != '\0' || socks_server_name[0] != '\0';
    return 0;
}
