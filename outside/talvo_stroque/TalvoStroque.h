/* talvo_stroque: the installed-products library, over one SQLite file.
 *
 * Two stores share the file: the product-configuration database ("wqm" entry points), with
 * domains of keys and values per domain kind, and the payload collection ("stroque" entry
 * points), with payloads of keys and values per collection. Every entry point answers 0 for
 * success; 8 when a list of domains is empty; other codes for failures (2 bad argument, 3 not
 * found, 5 database error). Lists are zero-terminated arrays of text pointers and values are
 * texts, all owned by the session and valid until its next call or its close.
 *
 * The file is "$TALVO_STROQUE_DATABASE", else "~/.local/share/talvo/stroque.sqlite", unless
 * talvoStroqueSetDatabasePath names one. Sessions never create it ("NoCreate"); the fixture
 * entry points at the end do. */
#ifndef TALVO_STROQUE_H
#define TALVO_STROQUE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

int32_t wqmOpenSessionNoCreate(void** database);
int32_t wqmCloseSession(void* database);
int32_t wqmGetDomainDataSubdomains(void* database, int32_t kind, const char*** domains);
int32_t wqmGetDomainDataKeys(void* database, int32_t kind, const char* domain, const char*** keys);
int32_t wqmGetDomainData(void* database, int32_t kind, const char* domain, const char* key, const char** value);
int32_t wqmSetDomainData(void* database, int32_t kind, const char* domain, const char* key, const char* value);
int32_t wqmRemoveDomainData(void* database, int32_t kind, const char* domain, const char* key);
int32_t wqmGetLastModTime(uint32_t* time);

int32_t stroqueOpenSession(void** payloads);
int32_t stroqueCloseSession(void* payloads);
int32_t stroqueGetCollectionPayloads(void* payloads, int32_t kind, const char* collection, const char*** names);
int32_t stroqueGetPayloadDataKeys(void* payloads, const char* payload, int32_t kind, const char*** keys);
int32_t stroqueGetPayloadData(void* payloads, const char* payload, int32_t kind, const char* key, const char** value);
int32_t stroqueGetPayloads(void* payloads, const char*** names);
int32_t stroqueGetLastModTime(uint32_t* time);

/* The installed products and their payloads ("mdb" entry points) and the payloads' data by
 * domain ("pdb" entry points; domain 0 the payload's properties, 6 its placeholder languages).
 * Id lists are zero-terminated; a payload record's texts belong to the session. */
typedef struct TalvoStroquePayload {
    const char* code;
    const char* name;
    const char* version;
    const char* locale;
    const char* kind;
} TalvoStroquePayload;

int32_t mdbOpenSessionNoCreate(void** products);
int32_t pdbOpenSessionNoCreate(void** payloads);
int32_t mdbCloseSession(void* products);
int32_t pdbCloseSession(void* payloads);
int32_t mdbGetProductIDList(void* products, const int32_t** ids);
int32_t mdbGetProduct(void* products, int32_t id, int32_t* product);
int32_t mdbGetProductPayloads(void* products, int32_t product, const int32_t** ids);
int32_t mdbGetPayload(void* products, int32_t id, TalvoStroquePayload* record);
int32_t pdbGetPayloadData(void* payloads, const char* payload, int32_t domain, const char* key, const char** value);
int32_t pdbGetPayloadDataKeys(void* payloads, const char* payload, int32_t domain, const char*** keys);

/* Why the last session this thread tried to open could not be opened: "\"<file>\" cannot be
 * opened (<cause>)", the system's cause where there is one (a file this user may not write, whose
 * write-ahead log cannot be made beside it); empty when it was opened. Owned by the library,
 * valid until the thread's next open. */
const char* talvoStroqueLastFailure(void);

/* Fixture and set-up: the file's path, creating an empty database, and payload values. */
void talvoStroqueSetDatabasePath(const char* path);
int32_t talvoStroqueCreateDatabase(void);
int32_t stroqueSetPayloadData(void* payloads, const char* collection, const char* payload, const char* key,
                              const char* value);
int32_t mdbAddProduct(void* products, const char* name, int32_t* id);
int32_t mdbAddPayload(void* products, int32_t product, const char* code, const char* kind, int32_t* id);
int32_t pdbSetPayloadData(void* payloads, const char* payload, int32_t domain, const char* key, const char* value);

#ifdef __cplusplus
}
#endif

#endif
