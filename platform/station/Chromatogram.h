// The data station stand-in's chromatogram: a synthetic signal (a drifting,
// noisy baseline with Gaussian peaks) drawn on a time axis and saved as a BMP
// file, for svdstation to name in its "OK" replies.
//
// The picture depends only on the channel (its position and name) and the run
// time: the same inputs give the same bytes, so tests can compare files. The
// BMP is 642 x 400 so that every row carries padding (24-bit rows of 1926
// bytes padded to 1928, 8-bit rows of 642 padded to 644), which a reader of
// the file must skip; keep the width off a multiple of 4 for that reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace svdstation {

inline constexpr int ChromWidth = 642;
inline constexpr int ChromHeight = 400;

enum class RunState { Idle, Running, Stopped };

// What one picture shows: a channel and how far its run has come.
struct ChromatogramView {
  int ChannelIndex = 0;
  std::string ChannelName;
  double RunMinutes = 0;  // run time so far; nothing is drawn for an idle channel
  RunState State = RunState::Idle;
};

struct Peak {
  double Apex;    // minutes
  double Height;  // mV above the baseline
  double Sigma;   // minutes
};

// The channel's peaks whose apex lies at or before `untilMinutes`, in time
// order. The sequence is fixed per channel (position and name).
std::vector<Peak> ChromatogramPeaks(int channelIndex, const std::string& channelName, double untilMinutes);

// The whole BMP file: 24-bit, bottom-up rows, BITMAPINFOHEADER; with
// `palette8` an 8-bit file with a small colour table instead.
std::string RenderChromatogramBmp(const ChromatogramView& view, bool palette8);

// Writes `bytes` under a fresh name "chrom_<channelIndex>_<n>.bmp" in `folder`
// (n counts up from 1 and skips names already taken). The file is written
// and closed under a temporary name in the same folder and then linked into
// place, so a reader never sees a partial file and an existing file is never
// replaced. Returns the full path, or empty text with errno set.
std::string PublishBmpFile(const std::string& folder, int channelIndex, const std::string& bytes);

// Removes the files of PublishBmpFile in `folder` (the published
// "chrom_<channel>_<n>.bmp" and the temporary files a killed station may
// have left) whose last write is more than `maxAge` ago: files that no
// request took. Nothing else in the folder is touched, nor anything below
// it, nor what a link points to. Gives the number of files removed.
size_t RemoveStaleBmpFiles(const std::string& folder, std::chrono::seconds maxAge);

}  // namespace svdstation
