// FFmpeg's libavformat as the peer: the same work through its AVI demuxer.
#pragma once

#include <cstdint>
#include <string>

struct AVFormatContext;

namespace bench {

// "59.27.100"
std::string LibavformatVersion();

class LavfFile {
 public:
  LavfFile() = default;
  LavfFile(const LavfFile&) = delete;
  LavfFile& operator=(const LavfFile&) = delete;
  ~LavfFile() { Close(); }

  // avformat_open_input with the AVI demuxer named, so neither the format nor the streams are
  // probed. With noParse the demuxer's parsers and timestamp fill-in are switched off
  // (AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN).
  bool Open(const std::string& path, bool noParse);
  void Close();

  // av_read_frame until the end: the packet count, and the payload bytes in *bytes.
  uint64_t ReadAll(uint64_t* bytes);
  // av_seek_frame on the default stream with AVSEEK_FLAG_BACKWARD; time in microseconds.
  bool Seek(int64_t microseconds);

 private:
  AVFormatContext* context_ = nullptr;
};

}  // namespace bench
