// Hands the writer's full blocks to Output from a thread of its own, one block at a time, so
// that the writer reads the input into its next block while the system writes the last one:
// the copy's reads and the index's making then overlap the writes instead of waiting for them.
// Output is called from that thread only while a block is out, and from no two threads at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "repair/repair.h"

namespace repair {

class BlockHandoff {
 public:
  explicit BlockHandoff(Output& output) : output_(output) {}
  // Waits for the block that is out, then ends the thread.
  ~BlockHandoff();
  BlockHandoff(const BlockHandoff&) = delete;
  BlockHandoff& operator=(const BlockHandoff&) = delete;

  // Waits for the block that is out, then hands on size bytes at data, which stay untouched
  // until the next Send or Wait returns. False, with the reason in *error, when the block
  // before failed to be written (this one is then not sent). Writes the block itself, at once,
  // where no thread can be had.
  bool Send(const uint8_t* data, size_t size, std::string* error);
  // Waits until no block is out; false with the reason when the last one failed.
  bool Wait(std::string* error);

 private:
  void Run();

  Output& output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool started_ = false;
  bool noThread_ = false;
  bool stop_ = false;
  const uint8_t* data_ = nullptr;  // the block out, while out_
  size_t size_ = 0;
  bool out_ = false;
  bool failed_ = false;  // a block failed: the writing ends there
  std::string error_;
};

}  // namespace repair
