// The authenticator and the proxy passwords never reach the standard error, however the file around them is
// broken: every message of a read is searched for any piece of them.
#include "init_data_reading.h"

#include "client_data/init_data_parse.h"
#include "platform/errors.h"
#include "line_check.h"
#include "scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using init_data_testing::parse_doc;
using init_data_testing::PARSE_RESULT;

namespace {

// Secrets built from one four-letter pattern that no message contains: any three letters of it in a row, at any
// offset, show a piece of a secret.
std::string secret(size_t length)
{
    // Whole patterns are appended until the length is reached, so the text can run up to three
    // characters over before resize cuts it. A length of 32 takes eight patterns and needs no cut.
    std::string s;
    while (s.size() < length) s += "k7Xw";
    s.resize(length);
    return s;
}

// The four pieces are all the three-letter windows of the repeated pattern: "k7Xwk7" holds k7X,
// 7Xw, Xwk and wk7, after which they recur. A run of three or more secret characters therefore
// contains one of them; a run of one or two goes unseen. If the pattern in secret() changes, this
// list must change with it.
void expect_no_secret(const std::string& messages)
{
    for (const char* piece : {"k7X", "7Xw", "Xwk", "wk7"}) {
        EXPECT_EQ(messages.find(piece), std::string::npos) << "a secret leaked into:\n" << messages;
    }
}

struct CASE {
    const char* name;
    std::string doc;
    int retval;
    std::vector<std::string> messages;  // every line the read prints, so the search has something to search
};

TEST(InitDataSecrets, NeverReachTheStandardError)
{
    const std::string s = secret(32);
    // This message quotes text from the document, so it would also print a secret if the reader
    // lost its place inside a broken element. Rows that put "stray" behind the secret show that
    // reading went on at the right point.
    const std::string STRAY = "unexpected text in init_data.xml: stray";
    // The element is left open on purpose: each row adds its password and then closes the element
    // or breaks off.
    const std::string proxy_head = "<proxy_info><http_server_name>p.example</http_server_name>";
    // The lengths pick different limits: 32 characters fit, 600 are too many for the field, and
    // 5000 are too many for the reader's own buffer. A secret interrupted by a tag or comment has
    // a second half that must not be reported as stray text. An over-long tag is named by the tag
    // before it, since its own text could be the secret. The rows that expect E_XML_SYNTAX end
    // before </app_init_data>.
    const CASE cases[] = {
        {"well-formed secrets",
         "<app_init_data>stray\n<authenticator>" + s + "</authenticator>" + proxy_head + "<http_user_passwd>" + s +
             "</http_user_passwd><socks5_user_passwd>" + s + "</socks5_user_passwd></proxy_info></app_init_data>",
         0,
         {STRAY}},
        {"authenticator too long for its field",
         "<app_init_data><authenticator>" + secret(600) + "</authenticator>stray</app_init_data>",
         0,
         {"init_data.xml: <authenticator> too long, skipped", STRAY}},
        {"authenticator interrupted by a tag",
         "<app_init_data><authenticator>" + s + "<b/>" + s + "</authenticator>stray</app_init_data>",
         0,
         {STRAY}},
        {"authenticator interrupted by a comment",
         "<app_init_data><authenticator>" + s + "<!-- c -->" + s + "</authenticator>stray</app_init_data>",
         0,
         {STRAY}},
        {"authenticator with a wrong end tag",
         "<app_init_data><authenticator>" + s + "</authenticatr>" + s + "</app_init_data>",
         0,
         {}},
        {"authenticator never closed",
         "<app_init_data><authenticator>" + s,
         E_XML_SYNTAX,
         {"parse_init_data_file: no end tag"}},
        {"password too long for the reader",
         "<app_init_data>" + proxy_head + "<http_user_passwd>" + secret(5000) +
             "</http_user_passwd></proxy_info>stray</app_init_data>",
         0,
         {"init_data.xml: <http_user_passwd> too long, skipped", STRAY}},
        {"password interrupted by tags",
         "<app_init_data>" + proxy_head + "<socks5_user_passwd>" + s + "<i>" + s + "</i>" + s +
             "</socks5_user_passwd></proxy_info>stray</app_init_data>",
         0,
         {STRAY}},
        {"password never closed",
         "<app_init_data>" + proxy_head + "<http_user_passwd>" + s,
         E_XML_SYNTAX,
         {"parse_init_data_file: no end tag"}},
        {"secret element inside a day",
         "<app_init_data><global_preferences><day_prefs><authenticator>" + s +
             "</authenticator></day_prefs></global_preferences></app_init_data>",
         0,
         {"Unrecognized XML tag '<authenticator>' in GLOBAL_PREFS::parse_day; skipping"}},
        {"authenticator as a long CDATA section",
         "<app_init_data><authenticator><![CDATA[" + secret(300) + "]]></authenticator>stray</app_init_data>",
         0,
         {"init_data.xml: <authenticator> too long, skipped", STRAY}},
        {"password as a long CDATA section",
         "<app_init_data>" + proxy_head + "<socks5_user_passwd><![CDATA[" + secret(300) +
             "]]></socks5_user_passwd></proxy_info>stray</app_init_data>",
         0,
         {"init_data.xml: <socks5_user_passwd> too long, skipped", STRAY}},
        {"secret as an over-long tag",
         "<app_init_data><authenticator>" + s + "</authenticator><" + secret(5000) + ">",
         E_XML_SYNTAX,
         {"init_data.xml: a tag after <authenticator> too long, skipped", "parse_init_data_file: no end tag"}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.name);
        // A new record for each row, so that no secret of an earlier row is still in it.
        APP_INIT_DATA record;
        PARSE_RESULT result = parse_doc(c.doc, record);
        EXPECT_EQ(result.retval, c.retval);
        EXPECT_TRUE(testing_support::lines_match(result.messages, c.messages));
        // Searched even when the lines above did not match, because an unexpected message is the
        // likeliest place for a secret.
        expect_no_secret(result.messages);
    }
}

TEST(InitDataSecrets, NotInTheMessagesOfTheRuntimeLoading)
{
    // load_init_data looks for "init_data.xml" in the current directory, so the test moves into a
    // scratch folder. The old directory is put back before the first check, while the scratch
    // folder still exists.
    testing_support::SCRATCH_DIR dir;
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    // Neither <proxy_info> nor the root is closed, and the password of 300 characters is too long
    // for its field, so one load brings out the messages of the field, the parser and the runtime.
    testing_support::write_file("init_data.xml",
                                "<app_init_data><authenticator>" + secret(32) +
                                    "</authenticator><proxy_info><http_user_passwd>" + secret(300) +
                                    "</http_user_passwd>");
    testing::internal::CaptureStderr();
    int retval = load_init_data();
    std::string messages = testing::internal::GetCapturedStderr();
    std::filesystem::current_path(saved);
    EXPECT_EQ(retval, E_XML_SYNTAX);
    // The order is that of the events: the field is skipped first, then the input ends, and last
    // the runtime reports the failed parse behind its time stamp.
    EXPECT_TRUE(testing_support::lines_match(messages,
                                             {"init_data.xml: <http_user_passwd> too long, skipped",
                                              "parse_init_data_file: no end tag",
                                              testing_support::LOG_STAMP +
                                                  std::string("Can't parse init data file - running in "
                                                              "standalone mode")}));
    expect_no_secret(messages);
    // Read all the same: the secret is the application's.
    EXPECT_EQ(std::string(runtime_init_data().authenticator), secret(32));
}

}  // namespace
