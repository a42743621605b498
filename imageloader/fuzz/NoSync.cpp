// Linked into the targets that write files: durability is no concern of a
// fuzz run, and a flush to disk for every input would make it a hundred
// times slower. The program's own definitions take the place of the C
// library's.

extern "C" int fsync(int) {
  return 0;
}

extern "C" int fdatasync(int) {
  return 0;
}
