/* A stand-in for Apple's Bonjour client library, for tests under Wine, where
 * Bonjour cannot run. Built as dnssd.dll and put into Wine's system folder,
 * it is what the host's Bonjour probe finds and what UxPlay loads with
 * LoadLibraryA("dnssd.dll"). It offers the functions UxPlay resolves:
 * DNSServiceRegister, DNSServiceRefDeallocate and the five TXTRecord ones,
 * with the semantics of Apple's client library (dns_sd.h):
 * - TXTRecordCreate with no buffer grows one as needed; with a buffer of the
 *   caller's, a value that does not fit fails with kDNSServiceErr_NoMemory;
 * - TXTRecordSetValue replaces a key already there, refuses a key that is
 *   empty, holds '=' or anything outside printable ASCII, and an entry over
 *   255 bytes (kDNSServiceErr_Invalid); a NULL value writes the bare key;
 * - DNSServiceRegister takes port in network byte order, refuses a missing
 *   reference, a service type that is not "_name._tcp" or "_name._udp", a
 *   name over 63 bytes and a TXT record that is not well formed
 *   (kDNSServiceErr_BadParam), and takes a NULL callback (no reply wanted).
 * Instead of announcing anything, it writes each registration and each
 * deallocation as a JSON line to the file named by VISTREL_DNSSD_RECORD:
 *   {"call":"register","type":"_raop._tcp","name":"…","port":7000,
 *    "txt":{"key":"value",…}}
 *   {"call":"deallocate","type":"_raop._tcp","name":"…"} */
#include <winsock2.h> /* dns_sd.h takes it in; it must come before windows.h */
#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dns_sd.h"

/* ---- the record ------------------------------------------------------------ */

static CRITICAL_SECTION record_lock;

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&record_lock);
  return TRUE;
}

/* Writes text as a JSON string; bytes of 0x80 and above (UTF-8) as they are. */
static void write_json_string(FILE* out, const char* text, size_t length) {
  fputc('"', out);
  for (size_t i = 0; i < length; i++) {
    unsigned char c = (unsigned char)text[i];
    if (c == '"' || c == '\\') {
      fputc('\\', out);
      fputc(c, out);
    } else if (c < 0x20) {
      fprintf(out, "\\u%04x", c);
    } else {
      fputc(c, out);
    }
  }
  fputc('"', out);
}

/* Appends one line to the record; `write_rest` writes the fields after "call". */
static void record(const char* call, void (*write_rest)(FILE*, const void*), const void* context) {
  char path[MAX_PATH];
  DWORD got = GetEnvironmentVariableA("VISTREL_DNSSD_RECORD", path, sizeof path);
  if (got == 0 || got >= sizeof path) return;
  EnterCriticalSection(&record_lock);
  FILE* out = fopen(path, "ab");
  if (out) {
    fprintf(out, "{\"call\":\"%s\"", call);
    write_rest(out, context);
    fputs("}\n", out);
    fclose(out);
  }
  LeaveCriticalSection(&record_lock);
}

/* ---- TXT records ----------------------------------------------------------- */

typedef struct {
  uint8_t* buffer;
  uint16_t capacity;
  uint16_t length;
  uint8_t owned; /* the buffer is ours to grow and free */
} TxtState;

_Static_assert(sizeof(TxtState) <= sizeof(TXTRecordRef), "a TXTRecordRef holds the state");

static TxtState* txt_state(const TXTRecordRef* ref) { return (TxtState*)ref; }

void DNSSD_API TXTRecordCreate(TXTRecordRef* txtRecord, uint16_t bufferLen, void* buffer) {
  TxtState* state = txt_state(txtRecord);
  state->buffer = buffer;
  state->capacity = buffer ? bufferLen : 0;
  state->length = 0;
  state->owned = 0;
}

void DNSSD_API TXTRecordDeallocate(TXTRecordRef* txtRecord) {
  TxtState* state = txt_state(txtRecord);
  if (state->owned) free(state->buffer);
  state->buffer = NULL;
  state->capacity = 0;
  state->length = 0;
  state->owned = 0;
}

/* Where the entry for `key` starts in the record, or NULL. */
static uint8_t* find_entry(const TxtState* state, const char* key, size_t key_length) {
  uint8_t* at = state->buffer;
  uint8_t* end = state->buffer + state->length;
  while (at < end && at + 1 + at[0] <= end) {
    size_t entry = at[0];
    if (entry >= key_length && memcmp(at + 1, key, key_length) == 0 &&
        (entry == key_length || at[1 + key_length] == '=')) {
      return at;
    }
    at += 1 + entry;
  }
  return NULL;
}

DNSServiceErrorType DNSSD_API TXTRecordSetValue(TXTRecordRef* txtRecord, const char* key, uint8_t valueSize,
                                                const void* value) {
  TxtState* state = txt_state(txtRecord);
  if (!key || !*key) return kDNSServiceErr_Invalid;
  size_t key_length = 0;
  for (const char* k = key; *k; k++, key_length++) {
    if (*k < 0x20 || *k > 0x7e || *k == '=') return kDNSServiceErr_Invalid;
  }
  size_t entry = key_length + (value ? 1u + valueSize : 0u);
  if (entry > 255) return kDNSServiceErr_Invalid;

  uint8_t* old = find_entry(state, key, key_length);
  size_t old_size = old ? 1u + old[0] : 0u;
  size_t needed = state->length - old_size + 1 + entry;
  if (needed > 0xffff) return kDNSServiceErr_NoMemory;
  if (needed > state->capacity) {
    if (state->buffer && !state->owned) return kDNSServiceErr_NoMemory;
    size_t capacity = needed < 256 ? 256 : needed;
    uint8_t* grown = realloc(state->buffer, capacity);
    if (!grown) return kDNSServiceErr_NoMemory;
    if (old) old = grown + (old - state->buffer);
    state->buffer = grown;
    state->capacity = (uint16_t)capacity;
    state->owned = 1;
  }
  if (old) {
    memmove(old, old + old_size, state->length - (size_t)(old - state->buffer) - old_size);
    state->length = (uint16_t)(state->length - old_size);
  }
  uint8_t* at = state->buffer + state->length;
  at[0] = (uint8_t)entry;
  memcpy(at + 1, key, key_length);
  if (value) {
    at[1 + key_length] = '=';
    memcpy(at + 2 + key_length, value, valueSize);
  }
  state->length = (uint16_t)(state->length + 1 + entry);
  return kDNSServiceErr_NoError;
}

uint16_t DNSSD_API TXTRecordGetLength(const TXTRecordRef* txtRecord) { return txt_state(txtRecord)->length; }

const void* DNSSD_API TXTRecordGetBytesPtr(const TXTRecordRef* txtRecord) { return txt_state(txtRecord)->buffer; }

/* ---- services -------------------------------------------------------------- */

struct _DNSServiceRef_t {
  char type[64];
  char name[64];
  uint16_t port;
  uint8_t* txt;
  uint16_t txt_length;
};

static int is_service_type(const char* type) {
  /* "_name._tcp" or "_name._udp", the name 1 to 15 bytes; a trailing dot is allowed. */
  if (!type || type[0] != '_') return 0;
  const char* dot = strchr(type, '.');
  if (!dot || dot - type < 2 || dot - type > 16) return 0;
  return strcmp(dot, "._tcp") == 0 || strcmp(dot, "._udp") == 0 || strcmp(dot, "._tcp.") == 0 ||
         strcmp(dot, "._udp.") == 0;
}

static int is_txt_record(const uint8_t* txt, uint16_t length) {
  const uint8_t* end = txt + length;
  while (txt < end) {
    if (txt + 1 + txt[0] > end) return 0;
    txt += 1 + txt[0];
  }
  return 1;
}

/* The fields that name a service: its type and its name. */
static void write_service(FILE* out, const struct _DNSServiceRef_t* service) {
  fputs(",\"type\":", out);
  write_json_string(out, service->type, strlen(service->type));
  fputs(",\"name\":", out);
  write_json_string(out, service->name, strlen(service->name));
}

static void write_registration(FILE* out, const void* context) {
  const struct _DNSServiceRef_t* service = context;
  write_service(out, service);
  fprintf(out, ",\"port\":%u,\"txt\":{", service->port);
  const uint8_t* at = service->txt;
  const uint8_t* end = service->txt + service->txt_length;
  int first = 1;
  while (at < end) {
    const char* entry = (const char*)at + 1;
    size_t size = at[0];
    const char* equals = memchr(entry, '=', size);
    size_t key_size = equals ? (size_t)(equals - entry) : size;
    if (!first) fputc(',', out);
    first = 0;
    write_json_string(out, entry, key_size);
    fputc(':', out);
    if (equals) {
      write_json_string(out, equals + 1, size - key_size - 1);
    } else {
      fputs("null", out);
    }
    at += 1 + size;
  }
  fputc('}', out);
}

static void write_deallocation(FILE* out, const void* context) { write_service(out, context); }

DNSServiceErrorType DNSSD_API DNSServiceRegister(DNSServiceRef* sdRef, DNSServiceFlags flags, uint32_t interfaceIndex,
                                                 const char* name, const char* regtype, const char* domain,
                                                 const char* host, uint16_t port, uint16_t txtLen,
                                                 const void* txtRecord, DNSServiceRegisterReply callBack,
                                                 void* context) {
  (void)flags;
  (void)interfaceIndex;
  (void)domain;
  (void)host;
  (void)callBack;
  (void)context;
  if (!sdRef || !is_service_type(regtype)) return kDNSServiceErr_BadParam;
  /* No name means the computer's name; a label holds at most 63 bytes. */
  if (name && strlen(name) > 63) return kDNSServiceErr_BadParam;
  if (txtLen && !txtRecord) return kDNSServiceErr_BadParam;
  if (txtLen && !is_txt_record(txtRecord, txtLen)) return kDNSServiceErr_BadParam;

  struct _DNSServiceRef_t* service = calloc(1, sizeof *service);
  if (!service) return kDNSServiceErr_NoMemory;
  strcpy(service->type, regtype);
  strcpy(service->name, name ? name : "");
  service->port = (uint16_t)((port >> 8) | (port << 8)); /* network byte order */
  if (txtLen) {
    service->txt = malloc(txtLen);
    if (!service->txt) {
      free(service);
      return kDNSServiceErr_NoMemory;
    }
    memcpy(service->txt, txtRecord, txtLen);
    service->txt_length = txtLen;
  }
  record("register", write_registration, service);
  *sdRef = service;
  return kDNSServiceErr_NoError;
}

void DNSSD_API DNSServiceRefDeallocate(DNSServiceRef sdRef) {
  if (!sdRef) return;
  record("deallocate", write_deallocation, sdRef);
  free(sdRef->txt);
  free(sdRef);
}
