#pragma once
// The interface between the program and the EXIF module (libzel_exiv2.so):
// the code that calls libexiv2 lives in that module, which the program opens
// on the first EXIF it reads or writes, so a start that reads none neither
// maps nor relocates libexiv2.
//
// Plain C entry points over plain structures: no C++ type and no exception
// crosses. Every entry answers 1 on success, or 0 with a reason written to
// error (up to errorSize bytes, zero-terminated, in the locale's encoding).
// Values the module hands out are valid during the sink's call only.
//
// Change kExifModuleVersion whenever a structure or an entry changes: the
// program refuses a module of another version.
// Thread contract: every entry may be called from any thread at any time.

#include <cstddef>
#include <cstdint>

inline constexpr int kExifModuleVersion = 2;
inline constexpr char kExifModuleFileName[] = "libzel_exiv2.so";

// A tag's directory; the numbers are TExifIfd's.
enum TExifModuleIfd : uint8_t {
  kExifModuleIfd0 = 1,
  kExifModuleExif = 2,
  kExifModuleGps = 3,
  kExifModuleInterop = 4,
  kExifModuleIfd1 = 5,
  kExifModuleMakerNote = 6,
  kExifModuleSubImage = 7
};

// A tag's kind of value; the numbers are TExifTagType's.
enum TExifModuleTagType : uint8_t {
  kExifModuleByte = 0,
  kExifModuleAscii = 1,
  kExifModuleShort = 2,
  kExifModuleLong = 3,
  kExifModuleRational = 4,
  kExifModuleUndefined = 5,
  kExifModuleSLong = 6,
  kExifModuleSRational = 7
};

// How a read tag's values are given.
enum TExifModuleValues : uint8_t {
  kExifModuleIntegers,   // Count numbers in Integers (SHORT and LONG taken as unsigned)
  kExifModuleRationals,  // Count numerator/denominator pairs in Rationals
  kExifModuleBytes       // Count bytes in Bytes, numbers little-endian
};

struct TExifModuleTag {
  uint16_t TagId;
  uint8_t Directory;  // a TExifModuleIfd
  uint8_t TagType;    // a TExifModuleTagType
  uint16_t TiffType;  // the stored type, 0 when the library's is none of TIFF's
  uint8_t Values;     // a TExifModuleValues
  uint8_t SubImage;   // for kExifModuleSubImage: which further image, from 1 (0 otherwise)
  int32_t Length;     // bytes of the value
  size_t Count;
  const int64_t *Integers;
  const int32_t *Rationals;
  const char *Bytes;
};

// A tag to write, in IFD0, Exif, GPS, Interoperability or IFD1.
struct TExifModuleValue {
  uint16_t TagId;
  uint8_t Directory;  // a TExifModuleIfd
  uint8_t IsText;     // Data is the values as text ("1 2", "1/3 2/3"), else the bytes (little-endian)
  uint16_t TiffType;  // 1 to 12
  const char *Data;
  size_t Size;
};

extern "C" {
// A file the module reads where it lies, through the program's reads: the
// library asks for the parts it needs, at the offsets it needs.
struct TExifModuleReader {
  void *Context;
  uint64_t Size;  // of the file
  // Reads up to size bytes at offset into data: how many were read (fewer
  // only at the file's end), or -1 when the read failed or was given up.
  int64_t (*ReadAt)(void *context, uint64_t offset, void *data, size_t size);
  // The file as one block of Size bytes (at most 4 GiB), for the readers of
  // the library that parse a file from one pointer (TIFF and the raw formats
  // built on it): what they read is at its own offset, the rest may be left
  // unread (zero). Null, with a reason in error, when it cannot be given.
  // Valid until the entry that asked returns; read only.
  const char *(*Image)(void *context, char *error, size_t errorSize);
};

using TExifModuleTagSink = void (*)(void *context, const TExifModuleTag *tag);
using TExifModuleByteSink = void (*)(void *context, const char *data, size_t size);

// The kExifModuleVersion the module was built with.
using TExifModuleVersionEntry = int (*)();
// The tags of a TIFF structure (without the "Exif\0\0" prefix), in order;
// damage that cannot be read past is a failure.
using TExifModuleDecodeTiffEntry = int (*)(const char *data, size_t size, TExifModuleTagSink sink,
                                           void *context, char *error, size_t errorSize);
// The tags of a whole file in memory of a format the library reads.
using TExifModuleDecodeFileEntry = int (*)(const char *data, size_t size, TExifModuleTagSink sink,
                                           void *context, char *error, size_t errorSize);
// The tags of a file of a format the library reads, read through reader.
using TExifModuleDecodeReaderEntry = int (*)(const TExifModuleReader *reader, TExifModuleTagSink sink,
                                             void *context, char *error, size_t errorSize);
// The tags as a TIFF structure, handed to out in one piece.
using TExifModuleEncodeTiffEntry = int (*)(const TExifModuleValue *tags, size_t count, int littleEndian,
                                           TExifModuleByteSink out, void *context, char *error,
                                           size_t errorSize);
// The whole file with the tags written into it (a tag of the same directory
// and number replaced), handed to out in one piece.
using TExifModuleEncodeIntoFileEntry = int (*)(const char *data, size_t size, const TExifModuleValue *tags,
                                               size_t count, TExifModuleByteSink out, void *context,
                                               char *error, size_t errorSize);
}

inline constexpr char kExifModuleVersionName[] = "zel_exif_module_version";
inline constexpr char kExifModuleDecodeTiffName[] = "zel_exif_decode_tiff";
inline constexpr char kExifModuleDecodeFileName[] = "zel_exif_decode_file";
inline constexpr char kExifModuleDecodeReaderName[] = "zel_exif_decode_reader";
inline constexpr char kExifModuleEncodeTiffName[] = "zel_exif_encode_tiff";
inline constexpr char kExifModuleEncodeIntoFileName[] = "zel_exif_encode_into_file";
