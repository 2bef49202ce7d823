#pragma once
// The messages on the single-instance socket. A second start sends its file list on one
// connection, in one framed message or, when the list is longer than one message may be, in
// several. A message is a header of 8 bytes (the magic and the payload length, 32 bits
// little-endian), then the payload: the topic, a zero byte, and the forwarded text. The magic
// "SBf3" marks the last message of a list, "SBm3" one that more of the same list follow. The running
// copy answers the whole list with one byte: 'A' when it takes the files, 'B' when it is busy, 'Q'
// when it has begun to quit and takes no more files. After an 'A' the sender confirms with one
// byte 'C' that it is still there and leaves the files to the running copy; only a confirmed list
// is taken, so a sender that gave up waiting (and says the copy was busy, or converts the files
// itself) never has them converted a second time. The reader trusts nothing it receives: a
// wrong magic or a length above the limit ends the message at once, a list has a limit on its
// bytes and on its messages, and reading stops at a deadline.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr_un;

inline constexpr char kForwardMagic[4] = {'S', 'B', 'f', '3'};
// The third byte of the magic of a message that more of the same list follow.
inline constexpr char kForwardMoreMark = 'm';
inline constexpr size_t kForwardHeaderBytes = 8;
// Longest payload taken (far beyond any command line).
inline constexpr size_t kMaxForwardPayload = 4u << 20;
// Longest list taken: the payloads of its messages together.
inline constexpr size_t kMaxForwardList = 64u << 20;
// Most messages in one list, empty ones included (a longest list takes about 17).
inline constexpr size_t kMaxForwardMessages = 64;
inline constexpr char kForwardAccepted = 'A';
inline constexpr char kForwardBusy = 'B';
inline constexpr char kForwardQuitting = 'Q';
// The sender's reply to kForwardAccepted.
inline constexpr char kForwardConfirmed = 'C';

// The frame of `topic` and `text`; `moreFollow` marks it as not the last of its list.
std::string FrameForwardMessage(std::string_view topic, std::string_view text, bool moreFollow = false);

// Takes the bytes of one message as they arrive, in pieces of any size.
class ForwardMessageReader {
 public:
  enum class State { kNeedMore, kComplete, kRefused };
  explicit ForwardMessageReader(size_t maxPayload = kMaxForwardPayload) : maxPayload_(maxPayload) {}

  // Adds received bytes; returns the state after them. Bytes after a complete message, and any
  // bytes once refused, are refused.
  State Add(const uint8_t* data, size_t size);
  State state() const { return state_; }
  // Of a complete message: the topic and the text (the text may hold anything but a zero byte
  // ends the topic).
  std::string_view Topic() const;
  std::string_view Text() const;
  // Of a complete message: true when more messages of the same list follow it.
  bool MoreFollow() const { return state_ == State::kComplete && moreFollow_; }
  // Bytes still missing from the header or the payload (0 once complete or refused), so that a
  // reader of a stream takes no byte of the next message.
  size_t Missing() const;

 private:
  size_t maxPayload_;
  State state_ = State::kNeedMore;
  uint8_t header_[kForwardHeaderBytes] = {};
  size_t headerBytes_ = 0;
  size_t length_ = 0;
  std::string payload_;
  size_t topicEnd_ = 0;
  bool moreFollow_ = false;
};

// The items of a forwarded text, in bytes. Outside double quotes, blanks and tabs separate items;
// a double quote switches quoting on or off; a backslash takes the next byte as it is.
std::vector<std::string> SplitForwardedItems(std::string_view text);
// The same items one at a time, without keeping them: `take` gets each in turn, and returns false
// to stop early. False when stopped.
bool ForEachForwardedItem(std::string_view text, const std::function<bool(std::string&& item)>& take);

// Reads one message from the connected socket `fd` into `reader`, for at most `timeoutMs`
// milliseconds in all, and no byte past its end. True when it is complete; false when refused,
// cut short or too slow.
bool ReadForwardMessage(int fd, ForwardMessageReader& reader, int timeoutMs);
// Writes all of `bytes` to `fd` within `timeoutMs` milliseconds (no SIGPIPE).
bool WriteAllWithin(int fd, std::string_view bytes, int timeoutMs);
// The address of the Unix socket `path`; false when the path is empty or too long for one.
bool UnixSocketAddress(std::string_view path, sockaddr_un& address);
// A stream socket connected to the Unix socket `path` within `timeoutMs` milliseconds (0: no wait
// at all). A listener whose queue of connections not yet accepted is full (a copy that is stopped
// or hangs) is waited for only that long. -1 when it fails, errno telling why: ECONNREFUSED or
// ENOENT when nobody listens there, EAGAIN when the listener made no room in time.
int ConnectWithin(std::string_view path, int timeoutMs);
// Reads the one-byte answer within `timeoutMs`; 0 when none came. `ended`, when given, tells
// whether the peer ended the connection without an answer (rather than letting the time run out).
char ReadAnswer(int fd, int timeoutMs, bool* ended = nullptr);
