// The rules of --check about how the file broke, read from what the walk met: a recording
// whose sizes were never written, files joined or a download resumed, damaged runs in "movi".
// Each appends its findings through add, so that check.cpp's limit per code holds.
#pragma once

#include <functional>

#include "filecheck/file_layout.h"
#include "filecheck/findings.h"

namespace filecheck {

using AddFinding = std::function<void(Finding)>;

// "unfinished": per stream, what the data of a recording with unwritten sizes still holds.
void UnfinishedRecording(const FileLayout& layout, const ParserFacts& facts, const AddFinding& add);
// "joined": a second RIFF "AVI ", after the first file or inside it.
void JoinedFiles(const FileLayout& layout, const ParserFacts& facts, const AddFinding& add);
// "damaged-run": bytes inside "movi" that hold no chunk, and where the walk went on.
void DamagedRuns(const FileLayout& layout, const AddFinding& add);

}  // namespace filecheck
