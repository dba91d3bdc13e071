// Reads one document through the C++ interface of an installed docsift.
#include <cstdio>

#include <docsift/extract/Extract.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  docsift::TExtraction E = docsift::Extract(argv[1]);
  std::printf("%s %s %s\n%s", docsift::Version(), docsift::ExtractStatusName(E.Status), E.Reader.c_str(),
              E.Text.c_str());
  return E.Succeeded() ? 0 : 1;
}
