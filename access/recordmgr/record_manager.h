/* The record manager's call: the one entry through which the Btrieve adapter and C$BCALL reach
 * a Btrieve-style record manager, and the operation codes and statuses they use. Our own record
 * manager (libzeprecmgr.so, on SQLite) exports it; a site with another compatible client
 * library names that library instead (KV_RECORD_MANAGER), and the library is bound at run time
 * by these export names.
 *
 * Plain C, so that callers written in C include it as it is. */
#ifndef ZEP_ACCESS_RECORDMGR_RECORD_MANAGER_H
#define ZEP_ACCESS_RECORDMGR_RECORD_MANAGER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* (operation, 128-byte position block, data buffer, data length in and out, key buffer, key
 * length, key number) -> status. */
typedef int16_t (*RmCallFn)(uint16_t operation, void* positionBlock, void* data, uint16_t* dataLength, void* key,
                            uint8_t keyLength, int8_t keyNumber);
/* Called once, with no arguments, when a user of the call ends. */
typedef int16_t (*RmStopFn)(void);

#define RM_EXPORT_CALL "RecordManagerCall" /* ordinal 1 */
#define RM_EXPORT_STOP "RecordManagerStop" /* ordinal 6 */
#define RM_DEFAULT_LIBRARY "libzeprecmgr.so"
#define RM_LIBRARY_VARIABLE "KV_RECORD_MANAGER"
#define RM_POSITION_BLOCK_SIZE 128

/* Operations. */
#define RM_OPEN 0
#define RM_CLOSE 1
#define RM_INSERT 2
#define RM_UPDATE 3
#define RM_DELETE 4
#define RM_GET_EQUAL 5
#define RM_GET_NEXT 6
#define RM_GET_PREVIOUS 7
#define RM_GET_GREATER 8
#define RM_GET_GREATER_OR_EQUAL 9
#define RM_GET_LESS 10
#define RM_GET_LESS_OR_EQUAL 11
#define RM_GET_FIRST 12
#define RM_GET_LAST 13
#define RM_CREATE 14
#define RM_STAT 15
#define RM_GET_POSITION 22
#define RM_GET_DIRECT 23
#define RM_VERSION 26
#define RM_UNLOCK 27
#define RM_RESET 28
#define RM_SET_OWNER 29
#define RM_KEY_ONLY 50            /* added to a Get: position without reading the record */
#define RM_LOCK_SINGLE_WAIT 100   /* lock biases added to a Get */
#define RM_LOCK_SINGLE_NOWAIT 200
#define RM_LOCK_MULTIPLE_WAIT 300
#define RM_LOCK_MULTIPLE_NOWAIT 400

/* Open modes (the key number of an Open). */
#define RM_MODE_NORMAL 0
#define RM_MODE_ACCELERATED (-1)
#define RM_MODE_READ_ONLY (-2)
#define RM_MODE_VERIFY (-3)
#define RM_MODE_EXCLUSIVE (-4)

/* Statuses. */
#define RM_OK 0
#define RM_INVALID_OPERATION 1
#define RM_IO_ERROR 2
#define RM_FILE_NOT_OPEN 3
#define RM_KEY_NOT_FOUND 4
#define RM_DUPLICATE_KEY 5
#define RM_INVALID_KEY_NUMBER 6
#define RM_DIFFERENT_KEY_NUMBER 7
#define RM_INVALID_POSITIONING 8
#define RM_END_OF_FILE 9
#define RM_KEY_NOT_MODIFIABLE 10
#define RM_INVALID_FILE_NAME 11
#define RM_FILE_NOT_FOUND 12
#define RM_DATA_BUFFER_TOO_SHORT 22
#define RM_KEY_BUFFER_TOO_SHORT 21
#define RM_CREATE_IO_ERROR 25
#define RM_INVALID_RECORD_LENGTH 28
#define RM_INVALID_RECORD_ADDRESS 43
#define RM_ACCESS_DENIED 46
#define RM_INVALID_OWNER 51
#define RM_FILE_EXISTS 59
#define RM_RECORD_LOCKED 84
#define RM_FILE_LOCKED 85
#define RM_INCOMPATIBLE_MODE 88

/* Create specification: record length (bytes 0-1), page size (2-3), key count (4), file flags
 * (10-11), then 16 bytes per key segment: position from 1 (0-1), length (2-3), flags (4-5),
 * key type (10), null value (11), alternate collating sequence number (15); an alternate
 * collating sequence follows as 0xAC, an 8-byte name and a 256-byte table. */
#define RM_SPEC_HEADER 16
#define RM_SPEC_SEGMENT 16
#define RM_ACS_SIZE 265
#define RM_KEY_DUPLICATES 0x01
#define RM_KEY_MODIFIABLE 0x02
#define RM_KEY_NULL 0x08
#define RM_KEY_SEGMENTED 0x10
#define RM_KEY_ALTERNATE 0x20
#define RM_KEY_DESCENDING 0x40
#define RM_KEY_REPEATING 0x80
#define RM_FILE_VARIABLE 0x01
#define RM_FILE_TRUNCATE 0x02
#define RM_FILE_COMPRESSED 0x08

#ifdef __cplusplus
}
#endif

#endif
