#include "platform/ForwardMessages.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 when passed).
int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(std::min<long long>(left, 1 << 30)) : 0;
}

// Waits for `events` on `fd` until `deadline`; false on a timeout or an error.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, MillisecondsLeft(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

}  // namespace

std::string FrameForwardMessage(std::string_view topic, std::string_view text, bool moreFollow) {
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
    if (headerBytes_ == 3 && header_[2] == static_cast<uint8_t>(kForwardMoreMark)) {
      moreFollow_ = true;
    } else if (headerBytes_ <= sizeof kForwardMagic &&
               header_[headerBytes_ - 1] != static_cast<uint8_t>(kForwardMagic[headerBytes_ - 1])) {
      return state_ = State::kRefused;
    }
    if (headerBytes_ == kForwardHeaderBytes) {
      length_ = size_t{header_[4]} | size_t{header_[5]} << 8 | size_t{header_[6]} << 16 | size_t{header_[7]} << 24;
      if (length_ == 0 || length_ > maxPayload_) return state_ = State::kRefused;
      payload_.reserve(std::min<size_t>(length_, 64 * 1024));
    }
  }
  if (headerBytes_ < kForwardHeaderBytes) return state_;
  if (size > length_ - payload_.size()) return state_ = State::kRefused;
  payload_.append(reinterpret_cast<const char*>(data), size);
  if (payload_.size() < length_) return state_;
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
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

char ReadAnswer(int fd, int timeoutMs, bool* ended) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (ended) *ended = false;
  while (WaitFor(fd, POLLIN, deadline)) {
    char answer = 0;
    const ssize_t n = ::recv(fd, &answer, 1, MSG_DONTWAIT);
    if (n == 1) return answer;
    if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
      if (ended) *ended = true;
      return 0;
    }
  }
  return 0;
}
