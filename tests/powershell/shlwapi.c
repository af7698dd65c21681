/* SHLoadIndirectString for the scripts under PowerShell on Linux. The script's own class imports
 * it from "shlwapi.dll"; the suite points that import here, and the answer comes from the machine
 * file through the callback the suite registers. UTF-16 in and out, as the Unicode import passes. */
#include <stdint.h>

typedef int32_t (*indirect_resolver)(const uint16_t *source, uint16_t *buffer, uint32_t capacity);

static indirect_resolver resolver;

void quillmere_set_indirect_resolver(indirect_resolver callback) { resolver = callback; }

int32_t SHLoadIndirectString(const uint16_t *source, uint16_t *buffer, uint32_t capacity, void **reserved) {
  (void)reserved;
  if (resolver == 0) return (int32_t)0x80004005; /* E_FAIL */
  return resolver(source, buffer, capacity);
}
