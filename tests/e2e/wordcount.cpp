// wordcount [--version] [FILE...]: a small command-line tool of the kind users pack with the
// console launcher, which reads its positional arguments as inputs. For each FILE, or standard
// input when none is named, it prints "lines words bytes name"; with two or more files a "total"
// line follows. Ends with 0; 1 when a file cannot be read (the others are still counted); 2 for
// an unknown option.
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Counts {
  unsigned long lines = 0, words = 0, bytes = 0;
};

Counts Count(std::FILE* in) {
  Counts counts;
  bool inWord = false;
  for (int c; (c = std::fgetc(in)) != EOF;) {
    ++counts.bytes;
    if (c == '\n') ++counts.lines;
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    if (!space && !inWord) ++counts.words;
    inWord = !space;
  }
  return counts;
}

void Print(const Counts& counts, const char* name) {
  std::printf("%lu %lu %lu %s\n", counts.lines, counts.words, counts.bytes, name);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("wordcount 1.0\n");
      return 0;
    }
    if (argv[i][0] == '-' && argv[i][1] != '\0') {
      std::fprintf(stderr, "wordcount: unknown option %s\nusage: wordcount [--version] [FILE...]\n",
                   argv[i]);
      return 2;
    }
    ++files;
  }
  if (files == 0) {
    Print(Count(stdin), "-");
    return 0;
  }
  int status = 0;
  Counts total;
  for (int i = 1; i < argc; ++i) {
    std::FILE* in = std::fopen(argv[i], "rb");
    if (in == nullptr) {
      std::fprintf(stderr, "wordcount: %s: cannot open\n", argv[i]);
      status = 1;
      continue;
    }
    const Counts counts = Count(in);
    std::fclose(in);
    Print(counts, argv[i]);
    total.lines += counts.lines;
    total.words += counts.words;
    total.bytes += counts.bytes;
  }
  if (files > 1) Print(total, "total");
  return status;
}
