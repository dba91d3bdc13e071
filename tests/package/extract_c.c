/* Reads one document (or a range of its pages) through the C interface and
   prints its status, reader and text; exit status 0 when the document was
   read. An empty PASSWORD gives none. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <docsift/docsift.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: extract_c FILE [PASSWORD [FIRST-PAGE LAST-PAGE]]\n");
    return 2;
  }
  docsift_options options;
  memset(&options, 0, sizeof options);
  if (argc > 2 && argv[2][0]) options.password = argv[2];
  if (argc > 4) {
    options.first_page = atoi(argv[3]);
    options.last_page = atoi(argv[4]);
  }
  docsift_result* result = docsift_extract_file(argv[1], &options);
  if (!result) return 3;
  size_t length = 0;
  const char* text = docsift_text(result, &length);
  printf("%s %s %s %zu\n", docsift_version(), docsift_status(result), docsift_reader(result), length);
  fwrite(text, 1, length, stdout);
  for (size_t i = 0; i < docsift_part_count(result); ++i)
    printf("[%s] %s", docsift_part_name(result, i), docsift_part_text(result, i, NULL));
  printf("%s\n", docsift_properties_json(result));
  int ok = docsift_succeeded(result);
  if (!ok) fprintf(stderr, "%s\n", docsift_message(result));
  docsift_free(result);
  return ok ? 0 : 1;
}
