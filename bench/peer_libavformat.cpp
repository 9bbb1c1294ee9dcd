/*
 * Opens an AVI through libavformat, then reads or seeks in it. Open must have succeeded before
 * ReadAll or Seek, which use the shared context untested.
 */
#include "peer_libavformat.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace bench {

std::string LibavformatVersion() {
  const unsigned v = avformat_version();
  // 0x3B1B64 gives 59.27.100.
  return std::to_string(v >> 16) + "." + std::to_string((v >> 8) & 0xFF) + "." +
         std::to_string(v & 0xFF);
}

bool LavfFile::Open(const std::string& path, bool noParse) {
  // Reopening would otherwise leak the earlier context; a failed Open leaves none.
  Close();
  av_log_set_level(AV_LOG_ERROR);
  const AVInputFormat* avi = av_find_input_format("avi");
  if (!avi) return false;
  AVFormatContext* context = avformat_alloc_context();
  if (!context) return false;
  if (noParse) context->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
  // On failure avformat_open_input frees the context.
  if (avformat_open_input(&context, path.c_str(), avi, nullptr) < 0) return false;
  context_ = context;
  return true;
}

void LavfFile::Close() {
  // The call also nulls context_, so closing twice does nothing.
  if (context_) avformat_close_input(&context_);
}

uint64_t LavfFile::ReadAll(uint64_t* bytes) {
  AVPacket* packet = av_packet_alloc();
  uint64_t packets = 0;
  uint64_t total = 0;
  // Counts from the current position; an error ends the loop as the end does.
  while (av_read_frame(context_, packet) >= 0) {
    ++packets;
    total += static_cast<uint64_t>(packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  if (bytes) *bytes = total;
  return packets;
}

bool LavfFile::Seek(int64_t microseconds) {
  // Stream -1 takes AV_TIME_BASE units, already microseconds.
  return av_seek_frame(context_, -1, microseconds, AVSEEK_FLAG_BACKWARD) >= 0;
}

}  // namespace bench
