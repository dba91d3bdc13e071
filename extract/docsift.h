/* docsift C interface: text and properties of office documents, e-books and
   PDF files, for programs in C and for other languages' foreign-function
   interfaces. Every string is UTF-8 and zero-terminated; a result owns its
   strings until docsift_free. Functions are safe to call from several threads
   at once on different results. */
#ifndef DOCSIFT_H
#define DOCSIFT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct docsift_result docsift_result;

/* Output forms. */
enum { DOCSIFT_PLAIN = 0, DOCSIFT_RTF = 1, DOCSIFT_HTML = 2, DOCSIFT_MARKDOWN = 3, DOCSIFT_BLOCKS = 4 };

/* Options; zero-initialise, then set what is needed. */
typedef struct docsift_options {
  int form;                /* DOCSIFT_PLAIN, _RTF, _HTML, _MARKDOWN or _BLOCKS */
  int body_only;           /* non-zero: the main text only */
  long max_length;         /* characters of text, 0 = no limit */
  const char* password;    /* NULL: none given ("" is a password) */
  int include_hidden;      /* non-zero: hidden text too */
  int ansi_codepage;       /* 8-bit text naming no code page; 0 = default (1252) */
  const char* reader;      /* NULL: detect the format; else a reader name ("pdf") */
  const char* file_name;   /* name hint for docsift_extract_memory (detection by extension) */
  int first_page;          /* pages to read, first page 1; 0 = from the first */
  int last_page;           /* 0 = to the last; a range on a format without pages is "unsupported" */
} docsift_options;

/* Never NULL except when memory runs out; check docsift_status. */
docsift_result* docsift_extract_file(const char* path, const docsift_options* options);
docsift_result* docsift_extract_memory(const void* data, size_t size, const docsift_options* options);
void docsift_free(docsift_result* result);

/* "ok", "partial", "empty", "encrypted", "unsupported", "damaged",
   "timeout", "crashed", "out-of-memory" or "error". */
const char* docsift_status(const docsift_result* result);
/* Non-zero for ok, partial and empty. */
int docsift_succeeded(const docsift_result* result);
/* Why it failed ("" on success). */
const char* docsift_message(const docsift_result* result);
/* The body text; its length in bytes in *length when length is not NULL. */
const char* docsift_text(const docsift_result* result, size_t* length);
/* Secondary parts ("footnotes", "headers", ...): count, names and texts. */
size_t docsift_part_count(const docsift_result* result);
const char* docsift_part_name(const docsift_result* result, size_t index);
const char* docsift_part_text(const docsift_result* result, size_t index, size_t* length);
/* Reader name ("docx") and MIME type of the detected format ("" if none). */
const char* docsift_reader(const docsift_result* result);
const char* docsift_mime_type(const docsift_result* result);
/* The properties as one JSON object ({"title":"...","author":"...",...}). */
const char* docsift_properties_json(const docsift_result* result);
/* The whole result as one JSON object (file, reader, status, text, parts, properties). */
const char* docsift_record_json(const docsift_result* result);
size_t docsift_warning_count(const docsift_result* result);
const char* docsift_warning(const docsift_result* result, size_t index);
/* Pages where the format knows them, else 0. */
int docsift_page_count(const docsift_result* result);

const char* docsift_version(void);

#ifdef __cplusplus
}
#endif

#endif
