// A parser opened on bytes through the reference host, as a host would: create, Open, look.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "parser/avi_parser.h"
#include "refhost/file_source.h"
#include "refhost/message_sink.h"
#include "refhost/packet_allocator.h"
#include "refhost/scripted_source.h"

// A parser, the host objects it was opened with, and what Open returned.
template <class Source>
struct BasicOpenedFile {
  ComPtr<Source> source;
  ComPtr<refhost::RecordingSink> sink;
  ComPtr<refhost::RecordingAllocator> allocator;
  ComPtr<IContainerParser> parser;
  HRESULT hr = E_UNEXPECTED;

  AviParser& Avi() const { return *static_cast<AviParser*>(parser.Get()); }
  std::vector<std::string> Messages() const { return sink->MessagesUtf8(); }
};
using OpenedFile = BasicOpenedFile<refhost::ScriptedByteSource>;
using OpenedPath = BasicOpenedFile<refhost::FileByteSource>;

inline ComPtr<IContainerParser> NewParser() {
  ComPtr<IContainerParser> parser;
  if (FAILED(AviParser::Create(nullptr, IID_IContainerParser,
                               reinterpret_cast<void**>(parser.Receive())))) {
    return nullptr;
  }
  return parser;
}

// Makes the sink, the allocator and the parser of a file whose source is set, lets prepare
// script them, and opens the parser.
template <class Source, class Prepare>
void OpenOnSource(BasicOpenedFile<Source>& file, uint64_t start, Prepare&& prepare) {
  file.sink = refhost::RecordingSink::Create();
  file.allocator = refhost::RecordingAllocator::Create();
  file.parser = NewParser();
  prepare(file);
  file.hr = file.parser->Open(file.source.Get(), start, file.sink.Get(), file.allocator.Get());
}

// Creates a parser and opens it on bytes; the source can be scripted before Open by prepare.
template <class Prepare>
OpenedFile OpenBytes(std::vector<uint8_t> bytes, uint64_t start, Prepare&& prepare) {
  OpenedFile file;
  file.source = refhost::ScriptedByteSource::Create(std::move(bytes));
  OpenOnSource(file, start, prepare);
  return file;
}

inline OpenedFile OpenBytes(std::vector<uint8_t> bytes, uint64_t start = 0) {
  return OpenBytes(std::move(bytes), start, [](OpenedFile&) {});
}

// Creates a parser and opens it on the file at path (UTF-8); when the file itself cannot be
// opened, source is null and hr is that failure.
inline OpenedPath OpenPath(const std::string& path, uint64_t start = 0) {
  OpenedPath file;
  file.source = refhost::FileByteSource::Open(path, &file.hr);
  if (file.source) OpenOnSource(file, start, [](OpenedPath&) {});
  return file;
}

// Whether another thread can take the parser's lock right now.
inline bool LockIsFree(AviParser& parser) {
  bool free = false;
  std::thread other([&] {
    free = parser.lock.TryEnter();
    if (free) parser.lock.Leave();
  });
  other.join();
  return free;
}
