// The single-instance message reader: whole messages in any pieces; anything else is refused
// early, without waiting for or keeping what a hostile peer announces.
#include "platform/ForwardMessages.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "TestFiles.h"

namespace {

using State = ForwardMessageReader::State;

const std::string kTopic = "sorvanel_cmdline_args";

State Feed(ForwardMessageReader& reader, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    reader.Add(reinterpret_cast<const uint8_t*>(bytes.data() + at), n);
  }
  return reader.state();
}

// The old toolkit's execute request: connect with the topic, then a text of 0xFFFFFFF0 bytes.
std::string OldProtocolMessage() {
  std::string m(1, '\x0A');
  m += std::string("\x15\0\0\0", 4) + kTopic;
  m += std::string("\x01\x01\xF0\xFF\xFF\xFF", 6);
  return m;
}

TEST(ForwardMessages, WholeMessagesArriveInAnyPieces) {
  const std::string text = "\"/home/u/a b.cr2\" \"/home/u/say \\\"hi\\\" \\\\ x.CR3\"";
  const std::string frame = FrameForwardMessage(kTopic, text);
  for (size_t piece : {size_t{1}, size_t{3}, size_t{8}, frame.size()}) {
    ForwardMessageReader reader;
    EXPECT_EQ(Feed(reader, frame, piece), State::kComplete) << piece;
    EXPECT_EQ(reader.Topic(), kTopic);
    EXPECT_EQ(reader.Text(), text);
  }
  EXPECT_EQ(SplitForwardedItems(text), (std::vector<std::string>{"/home/u/a b.cr2", "/home/u/say \"hi\" \\ x.CR3"}));
  EXPECT_EQ(SplitForwardedItems(" a\t\"b c\"d \\"), (std::vector<std::string>{"a", "b cd", ""}));
  EXPECT_TRUE(SplitForwardedItems("  \t ").empty());
}

// The items one at a time: the same items as the split, and the walk ends when told.
TEST(ForwardMessages, ItemsOneAtATimeStopWhenTold) {
  const std::string text = "a \"b c\" d\\\" e";
  std::vector<std::string> seen;
  EXPECT_TRUE(ForEachForwardedItem(text, [&](std::string&& item) {
    seen.push_back(item);
    return true;
  }));
  EXPECT_EQ(seen, SplitForwardedItems(text));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b c", "d\"", "e"}));
  seen.clear();
  EXPECT_FALSE(ForEachForwardedItem(text, [&](std::string&& item) {
    seen.push_back(item);
    return seen.size() < 2;
  }));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b c"}));
}

TEST(ForwardMessages, HostileOrDamagedMessagesAreRefused) {
  const std::string good = FrameForwardMessage(kTopic, "\"/x/a.cr2\"");
  std::string huge = FrameForwardMessage(kTopic, "x").substr(0, 4) + std::string("\xF0\xFF\xFF\xFF", 4);
  std::string overLimit = FrameForwardMessage(kTopic, std::string(kMaxForwardPayload, 'x')).substr(0, 8);
  const struct {
    const char* name;
    std::string bytes;
    State state;
  } cases[] = {
      {"the old protocol's 32 bytes", OldProtocolMessage(), State::kRefused},
      {"a length of almost 4 GiB", huge + "abc", State::kRefused},
      {"a length just over the limit", overLimit, State::kRefused},
      {"an empty payload", std::string("SBf2\0\0\0\0", 8), State::kRefused},
      {"no end of the topic", std::string("SBf2\x03\0\0\0", 8) + "abc", State::kRefused},
      {"a message of the earlier version", "SBf1" + good.substr(4), State::kRefused},
      {"a message of the version without confirmation", "SBf2" + good.substr(4), State::kRefused},
      {"a list's head of the version without confirmation", "SBm2" + good.substr(4), State::kRefused},
      {"neither last nor more of a list", "SBx2" + good.substr(4), State::kRefused},
      {"bytes after the message", good + "x", State::kRefused},
      {"cut short", good.substr(0, good.size() - 1), State::kNeedMore},
  };
  EXPECT_EQ(OldProtocolMessage().size(), 32u);
  for (const auto& c : cases) {
    ForwardMessageReader reader;
    EXPECT_EQ(Feed(reader, c.bytes, 1), c.state) << c.name;
    EXPECT_TRUE(reader.Text().empty()) << c.name;
  }
  // The limit itself is taken.
  ForwardMessageReader atLimit;
  EXPECT_EQ(Feed(atLimit, FrameForwardMessage("t", std::string(kMaxForwardPayload - 2, 'x')), 1 << 16),
            State::kComplete);
}

// A list in several messages: each but the last says that more follow, and a reader of the
// stream takes each message without a byte of the next.
TEST(ForwardMessages, ListInSeveralMessagesOnOneStream) {
  const std::vector<std::pair<std::string, bool>> list = {
      {"\"/x/a.cr2\"", true}, {"\"/x/b c.cr3\"", true}, {"d.cr2", false}};
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::string stream;
  for (const auto& [text, more] : list) stream += FrameForwardMessage(kTopic, text, more);
  ASSERT_TRUE(WriteAllWithin(pair[1], stream, 5000));
  for (const auto& [text, more] : list) {
    ForwardMessageReader reader;
    ASSERT_TRUE(ReadForwardMessage(pair[0], reader, 5000)) << text;
    EXPECT_EQ(reader.Topic(), kTopic);
    EXPECT_EQ(reader.Text(), text);
    EXPECT_EQ(reader.MoreFollow(), more) << text;
  }
  ::close(pair[1]);
  ForwardMessageReader none;
  EXPECT_FALSE(ReadForwardMessage(pair[0], none, 5000));
  EXPECT_FALSE(none.MoreFollow());
  ::close(pair[0]);
}

TEST(ForwardMessages, SocketReaderStopsAtTheDeadlineOrWhenThePeerGoes) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const std::string frame = FrameForwardMessage(kTopic, "\"/x/a.cr2\"");
  // Half a message, then silence: the reader gives up at its deadline.
  ASSERT_TRUE(WriteAllWithin(pair[1], frame.substr(0, 10), 1000));
  ForwardMessageReader silent;
  EXPECT_FALSE(ReadForwardMessage(pair[0], silent, 100));
  // The peer closes half-way.
  ::close(pair[1]);
  ForwardMessageReader gone;
  EXPECT_FALSE(ReadForwardMessage(pair[0], gone, 5000));
  ::close(pair[0]);

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::thread peer([&] {
    WriteAllWithin(pair[1], frame, 5000);
    EXPECT_EQ(ReadAnswer(pair[1], 5000), kForwardAccepted);
  });
  ForwardMessageReader whole;
  EXPECT_TRUE(ReadForwardMessage(pair[0], whole, 5000));
  EXPECT_EQ(whole.Text(), "\"/x/a.cr2\"");
  EXPECT_TRUE(WriteAllWithin(pair[0], std::string(1, kForwardAccepted), 1000));
  peer.join();
  ::close(pair[0]);
  ::close(pair[1]);

  // Waiting for the answer: a silent peer lets the time run out, a peer that goes ends the wait.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  bool ended = true;
  EXPECT_EQ(ReadAnswer(pair[0], 100, &ended), 0);
  EXPECT_FALSE(ended);
  ::close(pair[1]);
  EXPECT_EQ(ReadAnswer(pair[0], 5000, &ended), 0);
  EXPECT_TRUE(ended);
  ::close(pair[0]);
}

// A listener that takes no connection (a copy that is stopped) and whose queue is full: a
// connection attempt ends at its deadline instead of waiting for as long as the listener does,
// and gets through once the listener makes room. Nobody listening is told at once.
TEST(ForwardMessages, ConnectionEndsAtItsDeadlineWhenTheListenerTakesNone) {
  const testsupport::TempFolder folder("brannock-connect");
  const std::string path = folder / "s.ipc";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // Bound but not listening, and no socket at all.
  errno = 0;
  EXPECT_EQ(ConnectWithin(path, 5000), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  EXPECT_EQ(ConnectWithin(path + ".missing", 5000), -1);
  EXPECT_EQ(errno, ENOENT);

  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> queued;
  for (int fd; queued.size() < 64 && (fd = ConnectWithin(path, 0)) >= 0;) queued.push_back(fd);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_FALSE(queued.empty());
  ASSERT_LT(queued.size(), 64u);
  EXPECT_EQ(ConnectWithin(path, 200), -1);
  EXPECT_EQ(errno, EAGAIN);

  // The listener takes one: a waiting connection gets through, and works as any other.
  std::thread accepter([&] {
    ::usleep(100 * 1000);
    const int fd = ::accept(listener, nullptr, nullptr);
    EXPECT_GE(fd, 0);
    if (fd >= 0) ::close(fd);
  });
  const int late = ConnectWithin(path, 60000);
  accepter.join();
  EXPECT_GE(late, 0);
  if (late >= 0) {
    EXPECT_TRUE(WriteAllWithin(late, "x", 1000));
    ::close(late);
  }
  for (int fd : queued) ::close(fd);
  ::close(listener);
}

}  // namespace
