// A parser opened on bytes through the reference host, as a host would: create, Open, look.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "parser/avi_parser.h"
#include "refhost/message_sink.h"
#include "refhost/packet_allocator.h"
#include "refhost/scripted_source.h"

struct OpenedFile {
  ComPtr<refhost::ScriptedByteSource> source;
  ComPtr<refhost::RecordingSink> sink;
  ComPtr<refhost::RecordingAllocator> allocator;
  ComPtr<IContainerParser> parser;
  HRESULT hr = E_UNEXPECTED;

  AviParser& Avi() const { return *static_cast<AviParser*>(parser.Get()); }
  std::vector<std::string> Messages() const { return sink->MessagesUtf8(); }
};

inline ComPtr<IContainerParser> NewParser() {
  ComPtr<IContainerParser> parser;
  if (FAILED(AviParser::Create(nullptr, IID_IContainerParser,
                               reinterpret_cast<void**>(parser.Receive())))) {
    return nullptr;
  }
  return parser;
}

// Creates a parser and opens it on bytes; the source can be scripted before Open by prepare.
template <class Prepare>
OpenedFile OpenBytes(std::vector<uint8_t> bytes, uint64_t start, Prepare&& prepare) {
  OpenedFile file;
  file.source = refhost::ScriptedByteSource::Create(std::move(bytes));
  file.sink = refhost::RecordingSink::Create();
  file.allocator = refhost::RecordingAllocator::Create();
  file.parser = NewParser();
  prepare(file);
  file.hr = file.parser->Open(file.source.Get(), start, file.sink.Get(), file.allocator.Get());
  return file;
}

inline OpenedFile OpenBytes(std::vector<uint8_t> bytes, uint64_t start = 0) {
  return OpenBytes(std::move(bytes), start, [](OpenedFile&) {});
}
