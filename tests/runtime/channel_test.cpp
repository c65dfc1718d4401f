// The channel primitives on a segment held in memory: cutting, keeping an unread message, empty slots, odd flags
// and texts that the client left unterminated.
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

// Zero bytes make the flag of each slot read as empty, so the first send in a test is accepted. A
// new segment per case keeps a message from leaking into the next.
std::unique_ptr<CONTROL_SEGMENT> fresh_segment()
{
    std::unique_ptr<CONTROL_SEGMENT> s(new CONTROL_SEGMENT);
    memset(static_cast<void*>(s.get()), 0, sizeof *s);
    return s;
}

// The explicit length takes in the flag and everything behind the text's terminator, which a C
// string comparison would skip.
std::string raw_bytes(const CHANNEL_SLOT& slot)
{
    return std::string(reinterpret_cast<const char*>(&slot), sizeof slot);
}

TEST(Channel, SentTextArrivesWholeUpTo1022Characters)
{
    const struct {
        size_t length;
        size_t arrives;
    } cases[] = {{0, 0}, {1, 1}, {1021, 1021}, {1022, 1022}, {1023, 1022}, {1024, 1022}, {5000, 1022}};
    // A text that is too long is cut, not refused: at 1023 characters the send still returns true
    // and the last character is lost.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        auto seg = fresh_segment();
        std::string text(c.length, 'a');
        // The running alphabet shows shifted or misplaced characters, which a text of one repeated
        // letter would hide.
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(channel_send(seg->status, text.c_str()));
        EXPECT_EQ(seg->status.present.load(), 1);
        char buffer[CHANNEL_SIZE];
        ASSERT_TRUE(channel_receive(seg->status, buffer));
        EXPECT_EQ(std::string(buffer), text.substr(0, c.arrives));
        EXPECT_EQ(seg->status.present.load(), 0);
    }
}

TEST(Channel, SendOnFullSlotKeepsTheUnreadMessageByteForByte)
{
    auto seg = fresh_segment();
    ASSERT_TRUE(channel_send(seg->control, "<suspend/>"));
    std::string before = raw_bytes(seg->control);
    // The refused text is longer than the stored one, so even a partial write would change bytes
    // behind the old message.
    EXPECT_FALSE(channel_send(seg->control, "<quit/> and a much longer text than the first"));
    EXPECT_EQ(raw_bytes(seg->control), before);
    char buffer[CHANNEL_SIZE];
    ASSERT_TRUE(channel_receive(seg->control, buffer));
    EXPECT_STREQ(buffer, "<suspend/>");
}

TEST(Channel, ReceiveOnEmptySlotLeavesTheBufferUntouched)
{
    auto seg = fresh_segment();
    char buffer[CHANNEL_SIZE];
    // The filler is not NUL, so a lone terminator written by a failed receive would show too.
    memset(buffer, 0x5A, sizeof buffer);
    EXPECT_FALSE(channel_receive(seg->heartbeat, buffer));
    for (char c : buffer) ASSERT_EQ(c, 0x5A);

    // Now the slot has been used, so its emptiness must come from the cleared flag and not from
    // text that was never written.
    ASSERT_TRUE(channel_send(seg->heartbeat, "<heartbeat/>"));
    ASSERT_TRUE(channel_receive(seg->heartbeat, buffer));
    memset(buffer, 0x5A, sizeof buffer);
    EXPECT_FALSE(channel_receive(seg->heartbeat, buffer)) << "a message is taken only once";
    for (char c : buffer) ASSERT_EQ(c, 0x5A);
}

TEST(Channel, AnyNonzeroFlagCountsAsAWaitingMessage)
{
    // A comparison with 1 would miss 2, and a signed one for greater than zero would miss 0x80 and
    // 0xFF.
    for (int flag : {1, 2, 0x7F, 0x80, 0xFF}) {
        SCOPED_TRACE(flag);
        auto seg = fresh_segment();
        // The slot is filled by hand because channel_send stores only the flag value 1.
        strcpy(seg->control.text, "<resume/>");
        seg->control.present.store(static_cast<unsigned char>(flag));
        EXPECT_FALSE(channel_send(seg->control, "<quit/>"));
        EXPECT_TRUE(channel_full(seg->control));
        char buffer[CHANNEL_SIZE];
        ASSERT_TRUE(channel_receive(seg->control, buffer));
        EXPECT_STREQ(buffer, "<resume/>");
        EXPECT_EQ(seg->control.present.load(), 0);
    }
}

TEST(Channel, UnterminatedTextIsCutAtTheSlotsEnd)
{
    auto seg = fresh_segment();
    memset(seg->heartbeat.text, 'x', sizeof seg->heartbeat.text);  // no NUL anywhere in the slot
    memset(seg->status.text, 'y', sizeof seg->status.text);        // the next slot holds no NUL either
    seg->heartbeat.present.store(1);
    // The 16 spare bytes keep a small overrun inside the array, where the last loop finds it.
    char buffer[CHANNEL_SIZE + 16];
    memset(buffer, 0x5A, sizeof buffer);
    ASSERT_TRUE(channel_receive(seg->heartbeat, buffer));
    // The receiver has to supply the terminator itself: 1022 characters, then NUL at index 1022. A
    // 'y' in the result would mean that it read on into the next slot.
    EXPECT_EQ(strlen(buffer), static_cast<size_t>(CHANNEL_MAX_MESSAGE));
    EXPECT_EQ(std::string(buffer), std::string(CHANNEL_MAX_MESSAGE, 'x'));
    for (size_t i = CHANNEL_TEXT_SIZE; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A) << "written past 1023 bytes";
}

}  // namespace
