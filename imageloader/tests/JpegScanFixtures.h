#pragma once
// JPEG streams of many scans, made at test time: encoded through libjpeg
// with a scan script (as cjpeg -scans encodes them), then taken apart scan by
// scan and put together again the way a hostile file does, one scan sent
// again and again, or scans out of order.

#include <jpeglib.h>

#include <QByteArray>
#include <QList>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace scans {

// One scan of a script: the components (indexes), the band, the bits.
inline jpeg_scan_info Scan(std::initializer_list<int> components, int ss, int se, int ah, int al) {
  jpeg_scan_info s{};
  s.comps_in_scan = int(components.size());
  int i = 0;
  for (int c : components) s.component_index[i++] = c;
  s.Ss = ss;
  s.Se = se;
  s.Ah = ah;
  s.Al = al;
  return s;
}

// libjpeg's own progression for a grey picture: six scans.
inline std::vector<jpeg_scan_info> GreyProgression() {
  return {Scan({0}, 0, 0, 0, 1),  Scan({0}, 1, 5, 0, 2), Scan({0}, 6, 63, 0, 2),
          Scan({0}, 1, 63, 2, 1), Scan({0}, 0, 0, 1, 0), Scan({0}, 1, 63, 1, 0)};
}

// A valid progression of a grey picture in 64 x (bits + 1) scans: every
// coefficient alone, first with `bits` low bits left off, then refined one
// bit at a time. No bit of any coefficient is sent twice.
inline std::vector<jpeg_scan_info> EveryCoefficientAlone(int bits) {
  std::vector<jpeg_scan_info> script;
  for (int k = 0; k < 64; ++k) script.push_back(Scan({0}, k, k, 0, bits));
  for (int bit = bits; bit > 0; --bit)
    for (int k = 0; k < 64; ++k) script.push_back(Scan({0}, k, k, bit, bit - 1));
  return script;
}

[[noreturn]] inline void EncoderFailed(j_common_ptr c) {
  char message[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, message);
  std::fprintf(stderr, "the test's JPEG encoder failed: %s\n", message);
  std::abort();
}

// What the picture shows: one grey (a few bits a block, whatever its
// size), a ramp, or a grain that keeps every coefficient busy.
enum class TContent { Flat, Ramp, Noise };

// A width x height picture of `components` components (1: grey, 3: YCbCr
// at 4:4:4) through libjpeg at quality 90 with the script (empty: one
// baseline scan).
inline QByteArray Encode(int width, int height, int components, const std::vector<jpeg_scan_info> &script,
                         TContent content = TContent::Ramp) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  err.error_exit = EncoderFailed;
  jpeg_create_compress(&c);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (!script.empty()) {
    c.scan_info = script.data();
    c.num_scans = int(script.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(size_t(width) * size_t(components));
  uint32_t seed = 7;
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      row[i] = JSAMPLE(content == TContent::Noise  ? seed >> 24
                       : content == TContent::Ramp ? (i / size_t(components) + c.next_scanline) % 256
                                                   : 128);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  QByteArray jpeg(reinterpret_cast<const char *>(out), qsizetype(size));
  std::free(out);
  return jpeg;
}

// A stream cut at its scans: what comes before the first, each scan (the
// tables sent just before it, its header and its data), and the end.
struct TScanParts {
  QByteArray Head;
  QList<QByteArray> Scans;
  QByteArray Tail;
  QByteArray Join() const { return Head + Scans.join() + Tail; }
};

inline TScanParts SplitScans(const QByteArray &jpeg) {
  QList<qsizetype> starts;  // where each scan's part begins
  qsizetype between = -1;   // the first segment after a scan's data
  qsizetype end = jpeg.size();
  qsizetype p = 2;
  bool data = false;  // in a scan's entropy-coded data
  const auto byte = [&](qsizetype at) { return quint8(jpeg[at]); };
  while (p + 1 < jpeg.size()) {
    if (byte(p) != 0xFF || byte(p + 1) == 0xFF) {
      ++p;
      continue;
    }
    const quint8 m = byte(p + 1);
    if (data && (m == 0x00 || (m >= 0xD0 && m <= 0xD7))) {
      p += 2;
      continue;
    }
    data = false;
    if (m == 0xD9) {
      end = p;
      break;
    }
    if (m == 0xDA) {
      starts << (between >= 0 ? between : p);
      between = -1;
      data = true;
    } else if (!starts.isEmpty() && between < 0) {
      between = p;
    }
    if (p + 3 >= jpeg.size()) break;
    p += 2 + ((qsizetype(byte(p + 2)) << 8) | byte(p + 3));
  }
  TScanParts parts;
  if (starts.isEmpty()) return {jpeg, {}, {}};
  parts.Head = jpeg.left(starts.first());
  for (qsizetype i = 0; i < starts.size(); ++i)
    parts.Scans << jpeg.mid(starts[i], (i + 1 < starts.size() ? starts[i + 1] : end) - starts[i]);
  parts.Tail = jpeg.mid(end);
  return parts;
}

// The stream with its last scan sent again until it has `total` scans.
inline QByteArray RepeatLastScan(const QByteArray &jpeg, int total) {
  TScanParts parts = SplitScans(jpeg);
  while (!parts.Scans.isEmpty() && parts.Scans.size() < total) parts.Scans << parts.Scans.last();
  return parts.Join();
}

}  // namespace scans
