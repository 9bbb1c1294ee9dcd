// A Windows host for the real avi.dll, run after "regsvr32 avi.dll": it reads the detection
// value through the registry API, creates the parser through COM activation from the class
// registration, opens an AVI file it writes itself through a Win32 file byte source,
// enumerates the tracks, reads every packet, seeks and reads again, and lets COM unload the
// module. One line per check, "PASS: ..." or "FAIL: ...", and the failure count as exit code.

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "com/com_ptr.h"
#include "host/host_interfaces.h"
#include "refhost/file_source.h"
#include "refhost/message_sink.h"
#include "refhost/packet_allocator.h"
#include "refhost/text.h"
#include "support/avi_builder.h"

namespace {

// Only Check changes this, and it is called on the main thread alone, so a plain int is enough.
int failures = 0;

// Prints one result line and counts a failure. The printf-style detail appears only on failure,
// and the condition is returned so that a caller can skip the steps that depend on it.
bool Check(bool ok, const char* what, const char* detailFormat = "", ...) {
  std::printf("%s: %s", ok ? "PASS" : "FAIL", what);
  if (!ok && detailFormat[0] != 0) {
    std::printf(" (");
    va_list args;
    va_start(args, detailFormat);
    std::vprintf(detailFormat, args);
    va_end(args);
    std::printf(")");
  }
  std::printf("\n");
  // Flushed line by line, so the results so far are not lost if a later call brings the process
  // down.
  std::fflush(stdout);
  if (!ok) ++failures;
  return ok;
}

// An array and not a pointer, so that sizeof gives the bytes of the whole text: 88 characters and
// the terminator, 178 bytes in UTF-16.
const wchar_t kHostData[] =
    L"ffffffff00000000ffffffff,524946460000000041564920,{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}";
// Names the same class as the last field of kHostData; the two must change together.
const wchar_t kInprocKey[] = L"CLSID\\{7C31E9A2-58D4-4B1F-8E06-D2A94F3B6C15}\\InprocServer32";

// The value's type and bytes exactly as stored; false when it cannot be read.
bool QueryValue(HKEY root, const wchar_t* path, const wchar_t* name, DWORD& type,
                std::vector<BYTE>& data) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  // A value longer than 4096 bytes makes the query fail, which callers see as not found.
  data.assign(4096, 0xCC);
  DWORD size = static_cast<DWORD>(data.size());
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, data.data(), &size);
  RegCloseKey(key);
  // The query sets size to the bytes it stored; cutting the buffer to that lets callers compare
  // the exact length. After a failure the data is empty.
  data.resize(status == ERROR_SUCCESS ? size : 0);
  return status == ERROR_SUCCESS;
}

void CheckHostValue() {
  DWORD type = 0;
  std::vector<BYTE> data;
  const bool found =
      QueryValue(HKEY_LOCAL_MACHINE, L"Software\\Velquist\\Input", L"avi.1", type, data);
  const auto* text = reinterpret_cast<const BYTE*>(kHostData);
  const std::vector<BYTE> expected(text, text + sizeof(kHostData));  // the zero included
  // Comparing raw bytes also catches a missing or doubled terminator, which a string comparison
  // would pass over.
  Check(found && type == REG_SZ && data == expected,
        "avi.1 is REG_SZ holding the mask, the pattern, the class and a terminating zero",
        "found %d, type %lu, %u bytes where %u were expected", found,
        static_cast<unsigned long>(type), static_cast<unsigned>(data.size()),
        static_cast<unsigned>(expected.size()));
}

std::wstring RegisteredModulePath() {
  DWORD type = 0;
  std::vector<BYTE> data;
  // A null name reads the key's default value, where COM looks for the path of the DLL.
  if (!QueryValue(HKEY_CLASSES_ROOT, kInprocKey, nullptr, type, data) || type != REG_SZ) {
    return L"";
  }
  return std::wstring(reinterpret_cast<const wchar_t*>(data.data()));
}

std::wstring LoadedModulePath() {
  // GetModuleHandleW takes no reference, so asking does not keep the module loaded and cannot
  // spoil the unloading check at the end of main.
  HMODULE module = GetModuleHandleW(L"avi.dll");
  if (!module) return L"";
  wchar_t path[32768];
  const DWORD length = GetModuleFileNameW(module, path, 32768);
  return std::wstring(path, length);
}

// Calls the export directly, without COM between. E_UNEXPECTED stands for a module that is not
// loaded or lacks the export; it is neither S_OK nor S_FALSE, so it fails both checks in main.
HRESULT CanUnloadNow() {
  HMODULE module = GetModuleHandleW(L"avi.dll");
  if (!module) return E_UNEXPECTED;
  using Export = HRESULT(STDAPICALLTYPE*)();
  auto entry =
      reinterpret_cast<Export>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  return entry ? entry() : E_UNEXPECTED;
}

// Two streams, video key frames every third frame and PCM audio of the same 40 ms per chunk,
// interleaved, with a legacy index.
constexpr int kFrames = 12;
// One frame at 25 per second: 10^9 / 25 nanoseconds.
constexpr ULONGLONG kFrameNs = 40000000;

fixture::BuiltAvi TwoStreamFile() {
  fixture::AviFileBuilder builder;
  builder.AddStream(fixture::VideoStream("DIB ", 16, 16, 1, 25));
  builder.AddStream(fixture::PcmAudioStream(1, 8000, 8));
  for (int i = 0; i < kFrames; ++i) {
    // Each video frame has its own size, 100 to 111 bytes, so payloads of different frames cannot
    // compare equal. Key frames are 0, 3, 6 and 9.
    builder.AddPacket(0, static_cast<uint32_t>(100 + i), i % 3 == 0);
    // 320 bytes at 8000 one-byte samples a second last 40 ms, the same as a video frame.
    builder.AddPacket(1, 320);
  }
  return builder.WithIdx1().Build();
}

// Replaces a file left under the same name. The handle is opened without sharing, so it has to be
// closed before the byte source can open the file.
bool WriteFile(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // The leading :: reaches the Win32 function; without it the name would find this helper.
  const BOOL ok =
      ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as a failure, since the checks compare against the complete file.
  return ok && written == bytes.size();
}

// Holds copies of what the checks need, so that the sample can be released at once.
struct Delivered {
  ULONG track = 0;
  LONGLONG start = 0;
  bool keyframe = false;
  std::vector<uint8_t> payload;
};

// ReadPacket until S_FALSE (or a failure, which ends the list too).
std::vector<Delivered> ReadAll(IContainerParser* parser, HRESULT& last) {
  std::vector<Delivered> out;
  for (;;) {
    IPacketSample* sample = nullptr;
    last = parser->ReadPacket(0, &sample);
    // S_OK without a sample ends the list too; last then stays S_OK, which fails the caller's
    // check for S_FALSE.
    if (last != S_OK || !sample) break;
    Delivered d;
    if (refhost::RecordedPacket* packet = refhost::RecordedPacket::From(sample)) {
      // A packet without a track index gets a number that matches neither track: it counts in the
      // total but is missing from both payload lists.
      d.track = packet->HasTrackIndex() ? packet->TrackIndex() : ~0u;
      d.start = packet->Properties().tStart;
      d.keyframe = (packet->Properties().dwSampleFlags & kSampleSplicePoint) != 0;
      d.payload = packet->Contents();
    }
    sample->Release();
    out.push_back(std::move(d));
  }
  return out;
}

// The payloads of one track, in delivery order.
std::vector<std::vector<uint8_t>> PayloadsOf(const std::vector<Delivered>& packets, ULONG track) {
  std::vector<std::vector<uint8_t>> out;
  for (const Delivered& d : packets) {
    if (d.track == track) out.push_back(d.payload);
  }
  return out;
}

// The expected side of PayloadsOf, in the same shape, so that the two compare with ==.
std::vector<std::vector<uint8_t>> BuiltPayloadsOf(const fixture::BuiltAvi& built, size_t stream) {
  std::vector<std::vector<uint8_t>> out;
  for (const fixture::BuiltPacket& p : built.PacketsOf(stream)) out.push_back(p.payload.Vector());
  return out;
}

// Equal starts are in order: a video frame and the audio chunk beside it can begin at the same
// time.
bool InTimeOrder(const std::vector<Delivered>& packets) {
  for (size_t i = 1; i < packets.size(); ++i) {
    if (packets[i].start < packets[i - 1].start) return false;
  }
  return true;
}

std::string ReadUtf8(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  std::string text;
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_BSTR && value.bstrVal) {
    text = refhost::ToUtf8(value.bstrVal);
  }
  // Frees the string that the bag returned, so the text has to be copied out before this.
  VariantClear(&value);
  return text;
}

// A value that is missing or of another type reads as ~0u, which equals none of the expected
// numbers.
ULONG ReadUI4(IPropertyBag* bag, const wchar_t* name) {
  VARIANT value;
  VariantInit(&value);
  ULONG number = ~0u;
  if (SUCCEEDED(bag->Read(name, &value, nullptr)) && value.vt == VT_UI4) number = value.ulVal;
  VariantClear(&value);
  return number;
}

void CheckTracks(IContainerParser* parser) {
  ComPtr<IEnumUnknown> tracks;
  if (!Check(SUCCEEDED(parser->GetTracks(tracks.Receive())) && tracks, "GetTracks")) return;
  std::vector<ComPtr<IPropertyBag>> bags;
  for (;;) {
    ComPtr<IUnknown> track;
    ULONG fetched = 0;
    if (tracks->Next(1, track.Receive(), &fetched) != S_OK || fetched != 1) break;
    ComPtr<IPropertyBag> bag;
    // The result needs no check here: a track without a property bag leaves a null entry, which
    // the test on bags[0] and bags[1] reports.
    track->QueryInterface(IID_IPropertyBag, reinterpret_cast<void**>(bag.Receive()));
    bags.push_back(bag);
  }
  if (!Check(bags.size() == 2 && bags[0] && bags[1], "the enumerator gives two property bags",
             "%u tracks", static_cast<unsigned>(bags.size()))) {
    return;
  }
  Check(ReadUI4(bags[0].Get(), L"Type") == 1 &&
            ReadUtf8(bags[0].Get(), L"CodecID") == "V_MS/VFW/FOURCC",
        "track 0 is the video track");
  Check(ReadUI4(bags[1].Get(), L"Type") == 2 && ReadUtf8(bags[1].Get(), L"CodecID") == "A_MS/ACM",
        "track 1 is the audio track");
}

// Reads the same parser to its end three times: as opened, after a seek to the start and after a
// seek into the middle. The builder's own record of the packets is the expected result.
void CheckPackets(IContainerParser* parser, const fixture::BuiltAvi& built) {
  HRESULT last = S_OK;
  const std::vector<Delivered> first = ReadAll(parser, last);
  Check(last == S_FALSE, "ReadPacket ends with S_FALSE", "0x%08lx",
        static_cast<unsigned long>(last));
  // The file holds 12 video and 12 audio packets, so 24 are expected.
  Check(first.size() == built.packets.size(), "every packet of the file is delivered", "%u of %u",
        static_cast<unsigned>(first.size()), static_cast<unsigned>(built.packets.size()));
  Check(PayloadsOf(first, 0) == BuiltPayloadsOf(built, 0) &&
            PayloadsOf(first, 1) == BuiltPayloadsOf(built, 1),
        "each track's payloads arrive whole and in file order");
  Check(InTimeOrder(first), "packets arrive merged in time order");

  // Back to the key frame at the start: the video comes again from its first frame, the
  // audio (every chunk a key frame) from a chunk of its own time base on.
  Check(parser->Seek(0, 1) == S_OK, "Seek to the start");
  const std::vector<Delivered> again = ReadAll(parser, last);
  const auto builtAudio = BuiltPayloadsOf(built, 1);
  const auto audioAgain = PayloadsOf(again, 1);
  // Compares with the tail of the built list: if 11 chunks come back, they must be built chunks 1
  // to 11. The size test has to come first, since a longer list would put the iterator before the
  // beginning.
  const bool audioSuffix =
      !audioAgain.empty() && audioAgain.size() <= builtAudio.size() &&
      std::equal(audioAgain.begin(), audioAgain.end(),
                 builtAudio.end() - static_cast<std::ptrdiff_t>(audioAgain.size()));
  Check(PayloadsOf(again, 0) == BuiltPayloadsOf(built, 0) && audioSuffix,
        "after it the video comes again from its first frame, the audio from one of its chunks on");

  // Frame 5 is no key frame: seeking back to one resumes the video on a key frame.
  Check(parser->Seek(5 * kFrameNs, 1) == S_OK, "Seek back to a key frame");
  const std::vector<Delivered> after = ReadAll(parser, last);
  // Points into after, which must not change while this is in use.
  const Delivered* video = nullptr;
  for (const Delivered& d : after) {
    if (d.track == 0) {
      video = &d;
      break;
    }
  }
  const auto builtVideo = BuiltPayloadsOf(built, 0);
  // Turns the start time back into a frame number: 120000000 ns / 40000000 is frame 3. Without a
  // video packet the number is one past the end, which the range test below rejects.
  const size_t frame = video ? static_cast<size_t>(video->start / static_cast<LONGLONG>(kFrameNs))
                             : builtVideo.size();
  // The order matters: the pointer and the range are tested before either is used to reach a
  // payload.
  Check(video && video->keyframe && frame % 3 == 0 && frame < builtVideo.size() &&
            video->payload == builtVideo[frame],
        "the video resumes at a key frame with that frame's payload");
}

// With the threading model "Both" the parser is made right in the creating apartment,
// single-threaded or multithreaded alike: nothing needs marshalling, which its interfaces
// could not have.
HRESULT CreateInSingleThreadedApartment() {
  HRESULT result = E_UNEXPECTED;
  // A thread of its own, because a thread keeps the apartment it first entered and main enters the
  // multithreaded one later.
  std::thread thread([&result] {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return;
    ComPtr<IContainerParser> parser;
    result = CoCreateInstance(CLSID_AviParser, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerParser,
                              reinterpret_cast<void**>(parser.Receive()));
    // Released before CoUninitialize, which unloads the thread's COM libraries; the ComPtr's own
    // destructor would run too late.
    parser.Reset();
    CoUninitialize();
  });
  // The thread writes result through a reference, so it may be read only after the join.
  thread.join();
  return result;
}

}  // namespace

int main() {
  CheckHostValue();
  const HRESULT single = CreateInSingleThreadedApartment();
  Check(single == S_OK, "CoCreateInstance in a single-threaded apartment", "0x%08lx",
        static_cast<unsigned long>(single));

  if (!Check(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)), "CoInitializeEx")) {
    return failures;
  }
  {
    // The block around this ends the parser's life before the unloading checks that follow it.
    ComPtr<IContainerParser> parser;
    const HRESULT hr =
        CoCreateInstance(CLSID_AviParser, nullptr, CLSCTX_INPROC_SERVER, IID_IContainerParser,
                         reinterpret_cast<void**>(parser.Receive()));
    if (!Check(hr == S_OK && parser, "CoCreateInstance in the multithreaded apartment", "0x%08lx",
               static_cast<unsigned long>(hr))) {
      CoUninitialize();
      return failures;
    }
    const std::wstring registered = RegisteredModulePath();
    // Windows paths ignore case, so the comparison does too. The module has to be loaded for this,
    // hence the check after creation.
    Check(!registered.empty() && lstrcmpiW(registered.c_str(), LoadedModulePath().c_str()) == 0,
          "COM loaded the module that registration named");
    Check(CanUnloadNow() == S_FALSE, "DllCanUnloadNow refuses while the parser lives");

    wchar_t folder[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    // GetTempPathW ends its result with a backslash, so the name follows directly; the process id
    // keeps runs at the same time apart.
    const std::wstring path = std::wstring(folder, length) + L"avi_com_host_" +
                              std::to_wstring(GetCurrentProcessId()) + L".avi";
    const fixture::BuiltAvi built = TwoStreamFile();
    if (Check(WriteFile(path, built.Vector()), "the AVI file is written")) {
      HRESULT openError = S_OK;
      ComPtr<refhost::FileByteSource> source = refhost::FileByteSource::Open(path, &openError);
      auto sink = refhost::RecordingSink::Create();
      auto allocator = refhost::RecordingAllocator::Create();
      if (Check(source.Get() != nullptr, "the file opens as a byte source")) {
        const HRESULT opened = parser->Open(source.Get(), 0, sink.Get(), allocator.Get());
        Check(opened == S_OK && sink->Count() == 0, "Open succeeds without a message", "0x%08lx",
              static_cast<unsigned long>(opened));
        if (opened == S_OK) {
          CheckTracks(parser.Get());
          CheckPackets(parser.Get(), built);
        }
      }
      // The parser and the source go before the file is deleted, so that neither keeps it open.
      parser.Reset();
      source.Reset();
      DeleteFileW(path.c_str());
    }
  }
  Check(CanUnloadNow() == S_OK, "DllCanUnloadNow allows unloading once everything is released");
  // A delay of zero asks COM to unload idle modules now; the default would let a multithreaded
  // server linger for minutes.
  CoFreeUnusedLibrariesEx(0, 0);
  // Checked before CoUninitialize, which would unload the module anyway and hide a failure here.
  Check(GetModuleHandleW(L"avi.dll") == nullptr, "COM unloads the idle module");
  CoUninitialize();
  return failures;
}
