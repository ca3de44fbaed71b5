// Where rewritten lines go: a write buffer that its owner empties.
#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

/// A buffer of output bytes, emptied through its owner's drain when it is
/// full or on Flush. The writers fill it directly (WriteSpace, Wrote), so
/// that copying a run of lines costs no call per line. Every operation may
/// raise what the drain raises; the buffered bytes are then gone.
class LineSink {
 public:
  /// Writes `bytes` out, or raises.
  using Drain = std::function<void(std::string_view bytes)>;

  LineSink(const LineSink&) = delete;
  LineSink& operator=(const LineSink&) = delete;

  /// The most that WriteSpace may be asked for: half the buffer.
  size_t MaxSpace() const { return capacity_ / 2; }

  /// Writes `s`, every LF as CR LF.
  void WriteString(std::string_view s);

  /// Writes `s` as it is; MaxSpace() bytes or more go straight to the drain.
  void WriteRaw(std::string_view s) {
    if (s.size() > capacity_ - end_ || s.size() >= MaxSpace()) {
      WriteLarge(s);
      return;
    }
    std::memcpy(buffer_ + end_, s.data(), s.size());
    end_ += s.size();
  }

  /// Room for at least `n` bytes at the end of the buffer, draining it first
  /// if need be; Wrote(k) then adds the first k bytes written there.
  /// REQUIRES: n <= MaxSpace().
  char* WriteSpace(size_t n) {
    if (n > capacity_ - end_) Flush();
    return buffer_ + end_;
  }
  void Wrote(size_t n) { end_ += n; }
  /// The room at the end of the buffer, which WriteSpace points at.
  size_t Room() const { return capacity_ - end_; }

  /// Drains what is buffered.
  void Flush();

 protected:
  /// The drain is a function object, not a virtual function: a polymorphic
  /// sink would be checked for its dynamic type by UndefinedBehaviorSanitizer
  /// when made, a check that takes a spare file descriptor, and a file is
  /// created for writing even when none is left (which is then reported).
  explicit LineSink(Drain drain) : drain_(std::move(drain)) {}
  ~LineSink() = default;

  /// Buffers in the `capacity` bytes at `buffer` from now on. REQUIRES:
  /// nothing is buffered.
  void UseBuffer(char* buffer, size_t capacity) {
    buffer_ = buffer;
    capacity_ = capacity;
  }

  /// The bytes buffered and not yet drained.
  std::string_view Buffered() const { return {buffer_, end_}; }

 private:
  void WriteLarge(std::string_view s);

  Drain drain_;
  char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t end_ = 0;  // End of the bytes not yet drained.
};
