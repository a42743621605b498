#pragma once
// A TIFF structure (the body of an EXIF block) inside a buffer, with every
// read checked against the buffer's end: the one walker of EXIF directories
// that the segment code and the JPEG loader's orientation reader share.
// Thread contract: a view is used by one thread at a time.

#include <QList>
#include <QtEndian>

// A TIFF structure inside a buffer; every read is checked against its end.
class TTiffView {
 public:
  TTiffView(char *base, qsizetype size) : FBase(base), FSize(size) {}

  // Checks the byte order mark and the number 42; answers IFD0's offset.
  bool Open(quint32 &ifd0) {
    if (FSize < 8) return false;
    if (FBase[0] == 'I' && FBase[1] == 'I')
      FLittle = true;
    else if (FBase[0] == 'M' && FBase[1] == 'M')
      FLittle = false;
    else
      return false;
    quint32 magic = 0;
    if (!U16(2, magic) || magic != 42 || !U32(4, ifd0)) return false;
    return Fits(ifd0, 2);
  }
  // Takes the byte order as given, for readers that decide it themselves.
  void SetLittleEndian(bool little) { FLittle = little; }
  bool LittleEndian() const { return FLittle; }
  qsizetype Size() const { return FSize; }
  bool Fits(quint64 offset, quint64 n) const {
    return offset <= quint64(FSize) && n <= quint64(FSize) - offset;
  }
  bool U16(quint64 offset, quint32 &v) const {
    if (!Fits(offset, 2)) return false;
    v = FLittle ? qFromLittleEndian<quint16>(FBase + offset) : qFromBigEndian<quint16>(FBase + offset);
    return true;
  }
  bool U32(quint64 offset, quint32 &v) const {
    if (!Fits(offset, 4)) return false;
    v = FLittle ? qFromLittleEndian<quint32>(FBase + offset) : qFromBigEndian<quint32>(FBase + offset);
    return true;
  }
  void PutU16(quint64 offset, quint16 v) {
    if (FLittle)
      qToLittleEndian(v, FBase + offset);
    else
      qToBigEndian(v, FBase + offset);
  }
  void PutU32(quint64 offset, quint32 v) {
    if (FLittle)
      qToLittleEndian(v, FBase + offset);
    else
      qToBigEndian(v, FBase + offset);
  }
  const char *Data(quint64 offset) const { return FBase + offset; }
  char *MutableData(quint64 offset) { return FBase + offset; }

 private:
  char *FBase;
  qsizetype FSize;
  bool FLittle = false;
};

struct TIfdEntry {
  quint32 Offset = 0;  // of the 12-byte entry
  quint32 Tag = 0, Type = 0, Count = 0;
};

// The counted entries of a directory; false when the directory runs past the
// end of the data.
inline bool ReadIfd(const TTiffView &tiff, quint32 ifd, QList<TIfdEntry> &entries) {
  quint32 count = 0;
  if (!tiff.U16(ifd, count) || !tiff.Fits(quint64(ifd) + 2, quint64(count) * 12)) return false;
  for (quint32 i = 0; i < count; ++i) {
    TIfdEntry e;
    e.Offset = ifd + 2 + 12 * i;
    tiff.U16(e.Offset, e.Tag);
    tiff.U16(e.Offset + 2, e.Type);
    tiff.U32(e.Offset + 4, e.Count);
    entries.append(e);
  }
  return true;
}

inline int TypeSize(quint32 type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

// The value of a one-number SHORT or LONG entry; false for any other form.
inline bool EntryNumber(const TTiffView &tiff, const TIfdEntry &e, quint32 &value) {
  if (e.Count != 1) return false;
  if (e.Type == 3) return tiff.U16(e.Offset + 8, value);
  if (e.Type == 4) return tiff.U32(e.Offset + 8, value);
  return false;
}

// Writes the value of a one-number SHORT or LONG entry in place (a SHORT's
// two unused bytes cleared); false, nothing written, for any other form or a
// value the type cannot hold.
inline bool PutEntryNumber(TTiffView &tiff, const TIfdEntry &e, quint32 value) {
  if (e.Count != 1 || !tiff.Fits(e.Offset + 8, 4)) return false;
  if (e.Type == 3) {
    if (value > 0xFFFF) return false;
    tiff.PutU16(e.Offset + 8, quint16(value));
    tiff.PutU16(e.Offset + 10, 0);
    return true;
  }
  if (e.Type == 4) {
    tiff.PutU32(e.Offset + 8, value);
    return true;
  }
  return false;
}
