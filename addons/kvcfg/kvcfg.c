/* The automatic-configuration add-on: reads the text file named after the product beside the
 * runtime (RuntimeDirectory, a backslash, ProductName, ".cfg") when the engine initialises it,
 * and publishes its lines as BuiltInConfig, which the engine reads as its attached
 * configuration. Lines are read 510 characters at a time (a longer line becomes several
 * records); a line beginning with a comment opener is left out. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "include/zep/addon_protocol.h"

#define LINE_MAX_CHARS 510
#define MESSAGE_LINE_MAX 80
#define GROWTH 4
#define VERSION_SUFFIX " (v12.08/r13791)"
#define FOUND "Found Automatic Configuration File"

KV_ADDON_EXPORT const char* const* BuiltInConfig = NULL;

static FILE* file = NULL;
static char** lines = NULL;
static size_t lineCount = 0;
static size_t capacity = 0;
static char message[sizeof FOUND + MESSAGE_LINE_MAX + sizeof VERSION_SUFFIX + 2];

static void FreeLines(void) {
  size_t i;
  for (i = 0; i < lineCount; ++i) free(lines[i]);
  free(lines);
  lines = NULL;
  lineCount = capacity = 0;
  BuiltInConfig = NULL;
}

/* Appends a line (or the NULL that ends the array); 0 when memory ran out. */
static int Append(const char* text) {
  char* copy = NULL;
  if (lineCount + 1 >= capacity) {
    char** grown = (char**)realloc(lines, (capacity + GROWTH) * sizeof *grown);
    if (grown == NULL) return 0;
    lines = grown;
    capacity += GROWTH;
  }
  if (text != NULL) {
    copy = (char*)malloc(strlen(text) + 1);
    if (copy == NULL) return 0;
    strcpy(copy, text);
    lines[lineCount++] = copy;
  }
  lines[lineCount] = NULL;
  return 1;
}

static void CutLineEnd(char* text) {
  size_t n = strlen(text);
  if (n > 0 && text[n - 1] == '\n') text[--n] = '\0';
  /* A text-mode read gives a line ended by CR LF without its CR. */
  if (n > 0 && text[n - 1] == '\r') text[--n] = '\0';
}

static const char* SlotText(const char** slot, const char* absent) {
  return slot != NULL && *slot != NULL ? *slot : absent;
}

KV_ADDON_EXPORT int32_t KV_AddOnInit(int32_t argumentCount, char** arguments, const RtCallBackTable* table) {
  const char* directory = SlotText(table != NULL ? table->RuntimeDirectory : NULL, "ExeDir");
  const char* product = SlotText(table != NULL ? table->ProductName : NULL, "Component");
  size_t length = strlen(directory) + 1 + strlen(product) + 5;
  char* path = (char*)malloc(length);
  char buffer[LINE_MAX_CHARS + 1];
  size_t i;
  (void)argumentCount;
  (void)arguments;
  if (path == NULL) return -1;
  snprintf(path, length, "%s\\%s.cfg", directory, product);
  /* A backslash in a name is a path separator here. */
  for (i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\') path[i] = '/';
  }
  file = fopen(path, "r");
  free(path);
  if (file == NULL) return 0;
  if (!Append(NULL)) goto out_of_memory;
  while (fgets(buffer, sizeof buffer, file) != NULL) {
    CutLineEnd(buffer);
    if (strlen(buffer) >= 2 && buffer[0] == '/' && buffer[1] == '*') continue;
    if (!Append(buffer)) goto out_of_memory;
  }
  BuiltInConfig = (const char* const*)lines;
  return 0;

out_of_memory:
  fclose(file);
  file = NULL;
  FreeLines();
  return -1;
}

KV_ADDON_EXPORT const char* KV_AddOnRuntimeVersionCheck(void) { return KV_RUNTIME_VERSION_TEXT; }

KV_ADDON_EXPORT const char* KV_AddOnLoadMessage(void) {
  char first[MESSAGE_LINE_MAX + 1];
  if (file == NULL) {
    snprintf(message, sizeof message, "No Automatic Configuration File" VERSION_SUFFIX);
    return message;
  }
  rewind(file);
  if (fgets(first, sizeof first, file) == NULL) first[0] = '\0';
  CutLineEnd(first);
  if (first[0] == '/' && first[1] == '*') {
    snprintf(message, sizeof message, FOUND "\n%s", first);
  } else {
    snprintf(message, sizeof message, FOUND VERSION_SUFFIX);
  }
  fclose(file);
  file = NULL;
  return message;
}

KV_ADDON_EXPORT void KV_AddOnTerminate(void) {
  FreeLines();
  if (file != NULL) {
    fclose(file);
    file = NULL;
  }
}
