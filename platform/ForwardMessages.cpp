/*
 * Frames, reads and splits the messages of the single-instance socket, and moves them over Unix
 * stream sockets with deadlines. FrameForwardMessage builds the header and payload;
 * ForwardMessageReader checks the same layout byte by byte as pieces arrive. ReadForwardMessage
 * feeds the reader from a socket, asking for no more than Missing() bytes so the next message
 * stays unread. ConnectWithin, WriteAllWithin and ReadAnswer each turn a millisecond timeout into
 * one deadline, and their waits go through WaitFor, which polls for the time left and retries
 * after a signal.
 */
#include "platform/ForwardMessages.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 when passed).
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Capped at 1 << 30 so the count fits the int timeout that poll takes.
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on a timeout or an error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (n > 0) return true;
    // After EINTR the wait is recomputed from the same deadline, so signals never lengthen the
    // total wait.
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::string FrameForwardMessage(std::string_view topic, std::string_view text, bool moreFollow) {
  // Topic "open" and text "a b" give length 4 + 1 + 3 = 8, so the header ends with the bytes 8, 0,
  // 0, 0, lowest byte first.
  const size_t length = topic.size() + 1 + text.size();
  std::string frame(kForwardMagic, sizeof kForwardMagic);
  if (moreFollow) frame[2] = kForwardMoreMark;
  for (int i = 0; i < 4; ++i) frame += static_cast<char>((length >> (8 * i)) & 0xFF);
  frame.append(topic);
  frame += '\0';
  frame.append(text);
  return frame;
}

ForwardMessageReader::State ForwardMessageReader::Add(const uint8_t* data, size_t size) {
  if (state_ != State::kNeedMore) {
    if (size > 0) state_ = State::kRefused;
    return state_;
  }
  while (size > 0 && headerBytes_ < kForwardHeaderBytes) {
    header_[headerBytes_++] = *data++;
    --size;
    // The third byte may be the more-mark instead of the magic's own; any other byte among the
    // first four that differs from kForwardMagic refuses the message.
    if (headerBytes_ == 3 && header_[2] == static_cast<uint8_t>(kForwardMoreMark)) {
      moreFollow_ = true;
    } else if (headerBytes_ <= sizeof kForwardMagic &&
               header_[headerBytes_ - 1] != static_cast<uint8_t>(kForwardMagic[headerBytes_ - 1])) {
      return state_ = State::kRefused;
    }
    if (headerBytes_ == kForwardHeaderBytes) {
      length_ = size_t{header_[4]} | size_t{header_[5]} << 8 | size_t{header_[6]} << 16 | size_t{header_[7]} << 24;
      // A zero length cannot hold the topic's zero byte. The reservation is capped at 64 KiB, so a
      // large claimed length allocates only as its bytes arrive.
      if (length_ == 0 || length_ > maxPayload_) return state_ = State::kRefused;
      payload_.reserve(std::min<size_t>(length_, 64 * 1024));
    }
  }
  if (headerBytes_ < kForwardHeaderBytes) return state_;
  // Bytes past the payload's end refuse the whole message instead of being kept for the next one.
  if (size > length_ - payload_.size()) return state_ = State::kRefused;
  payload_.append(reinterpret_cast<const char*>(data), size);
  if (payload_.size() < length_) return state_;
  // The first zero byte ends the topic; later zero bytes stay in the text, and a payload without
  // any is refused.
  topicEnd_ = payload_.find('\0');
  if (topicEnd_ == std::string::npos) return state_ = State::kRefused;
  return state_ = State::kComplete;
}

std::string_view ForwardMessageReader::Topic() const {
  if (state_ != State::kComplete) return {};
  return std::string_view(payload_).substr(0, topicEnd_);
}

std::string_view ForwardMessageReader::Text() const {
  if (state_ != State::kComplete) return {};
  return std::string_view(payload_).substr(topicEnd_ + 1);
}

size_t ForwardMessageReader::Missing() const {
  if (state_ != State::kNeedMore) return 0;
  if (headerBytes_ < kForwardHeaderBytes) return kForwardHeaderBytes - headerBytes_;
  return length_ - payload_.size();
}

bool ForEachForwardedItem(std::string_view text, const std::function<bool(std::string&& item)>& take) {
  size_t p = 0;
  while (true) {
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p == text.size()) return true;
    std::string item;
    bool quoted = false;
    for (; p < text.size(); ++p) {
      const char ch = text[p];
      if (ch == '\\') {
        if (++p == text.size()) break;
        item += text[p];
      } else if (ch == '"') {
        quoted = !quoted;
      } else if (!quoted && (ch == ' ' || ch == '\t')) {
        break;
      } else {
        item += ch;
      }
    }
    if (!take(std::move(item))) return false;
  }
}

std::vector<std::string> SplitForwardedItems(std::string_view text) {
  std::vector<std::string> items;
  ForEachForwardedItem(text, [&](std::string&& item) {
    items.push_back(std::move(item));
    return true;
  });
  return items;
}

bool ReadForwardMessage(int fd, ForwardMessageReader& reader, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buffer[64 * 1024];
  while (reader.state() == ForwardMessageReader::State::kNeedMore) {
    if (!WaitFor(fd, POLLIN, deadline)) return false;
    // MSG_DONTWAIT keeps a wake-up without data from blocking past the deadline; the size limit
    // keeps the next message's bytes in the socket.
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, reader.Missing()), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;  // the peer has gone before the end of its message
    reader.Add(buffer, static_cast<size_t>(n));
  }
  return reader.state() == ForwardMessageReader::State::kComplete;
}

bool WriteAllWithin(int fd, std::string_view bytes, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!bytes.empty()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return false;
    // A partial send is normal; the loop waits for room again and sends what is left.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool UnixSocketAddress(std::string_view path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // Requiring size below sun_path's size keeps at least one of the zeroed bytes as the terminating
  // zero.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

int ConnectWithin(std::string_view path, int timeoutMs) {
  sockaddr_un address;
  if (!UnixSocketAddress(path, address)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // A negative timeout is treated as 0.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // A Unix socket's connect waits for room in the listener's queue for as long as the socket's
  // send timeout allows, where a zero timeout would mean for ever: the last wait is none at all.
  const int flags = ::fcntl(fd, F_GETFL);
  int result = -1;
  while (true) {
    const int left = MillisecondsLeft(deadline);
    // With left = 2500 the limit is 2 seconds and 500000 microseconds.
    const timeval limit{left / 1000, (left % 1000) * 1000};
    if (left == 0) {
      ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    } else {
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // After a signal the connect is retried only while time remains; the non-blocking try at zero
    // time is final.
    if (result == 0 || errno != EINTR || left == 0) break;
  }
  // errno is saved because close may change it before the caller reads it.
  const int error = errno;
  if (result != 0) {
    ::close(fd);
    errno = error;
    return -1;
  }
  // The connected socket waits as any socket does; its users give their own deadlines.
  const timeval unlimited{0, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &unlimited, sizeof unlimited);
  ::fcntl(fd, F_SETFL, flags);
  return fd;
}

char ReadAnswer(int fd, int timeoutMs, bool* ended) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (ended) *ended = false;
  while (WaitFor(fd, POLLIN, deadline)) {
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, MSG_DONTWAIT);
    if (n == 1) return answer;
    // A zero read means the peer closed; any error other than an interruption or no data yet also
    // counts as the connection ending.
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      if (ended) *ended = true;
      return 0;
    }
  }
  // Running out of time leaves ended false.
  return 0;
}
