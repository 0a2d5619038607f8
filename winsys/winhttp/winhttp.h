// The HTTP client calls of the system, shaped like the platform's WinHTTP:
// sessions, connections and requests behind HINTERNET handles, blocking or
// asynchronous (WINHTTP_FLAG_ASYNC) with a status callback, and the platform's
// error numbers in the thread's last error.
//
// Requests run on libcurl: one multi handle driven by a thread of its own for
// the whole process. TLS is always verified: against the system's trust
// store, or, when the environment variable WINSYS_CA_BUNDLE names a PEM file,
// against the certificate authorities in that file instead (a file that
// cannot be read trusts nothing). There is no option that turns verification
// off. Loopback hosts are never sent through a proxy.
//
// Not offered: WinHttpWriteData (a request body is given whole to
// WinHttpSendRequest), WinHttpSetOption/QueryOption, proxy auto-discovery
// and authentication. A response body is kept in memory until read.

#ifndef WINSYS_WINHTTP_WINHTTP_H_
#define WINSYS_WINHTTP_WINHTTP_H_

#include <cstdint>

#include "winsys/base/last_error.h"
#include "winsys/base/win_types.h"

namespace winsys {

using HINTERNET = void*;
using INTERNET_PORT = uint16_t;
using DWORD_PTR = uintptr_t;

// Error numbers of the HTTP calls.
inline constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002;
inline constexpr DWORD ERROR_WINHTTP_INTERNAL_ERROR = 12004;
inline constexpr DWORD ERROR_WINHTTP_INVALID_URL = 12005;
inline constexpr DWORD ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006;
inline constexpr DWORD ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_WINHTTP_LOGIN_FAILURE = 12015;
inline constexpr DWORD ERROR_WINHTTP_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019;
inline constexpr DWORD ERROR_WINHTTP_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_WINHTTP_CONNECTION_ERROR = 12030;
inline constexpr DWORD ERROR_WINHTTP_HEADER_NOT_FOUND = 12150;
inline constexpr DWORD ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152;
inline constexpr DWORD ERROR_WINHTTP_INVALID_HEADER = 12153;
inline constexpr DWORD ERROR_WINHTTP_SECURE_FAILURE = 12175;

// WinHttpOpen access types.
inline constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NO_PROXY = 1;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3;
inline constexpr DWORD WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;

// WinHttpOpen flags.
inline constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000;

// WinHttpOpenRequest flags.
inline constexpr DWORD WINHTTP_FLAG_REFRESH = 0x00000100;
inline constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000;

inline constexpr INTERNET_PORT INTERNET_DEFAULT_PORT = 0;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTP_PORT = 80;
inline constexpr INTERNET_PORT INTERNET_DEFAULT_HTTPS_PORT = 443;

// WinHttpQueryHeaders information levels and modifiers.
inline constexpr DWORD WINHTTP_QUERY_CONTENT_TYPE = 1;
inline constexpr DWORD WINHTTP_QUERY_CONTENT_LENGTH = 5;
inline constexpr DWORD WINHTTP_QUERY_VERSION = 18;
inline constexpr DWORD WINHTTP_QUERY_STATUS_CODE = 19;
inline constexpr DWORD WINHTTP_QUERY_STATUS_TEXT = 20;
inline constexpr DWORD WINHTTP_QUERY_RAW_HEADERS_CRLF = 22;
inline constexpr DWORD WINHTTP_QUERY_LOCATION = 33;
inline constexpr DWORD WINHTTP_QUERY_CUSTOM = 65535;
inline constexpr DWORD WINHTTP_QUERY_FLAG_NUMBER = 0x20000000;

// Status callback notifications (the same bits serve as the callback's
// notification flags).
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING = 0x00000800;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE = 0x00020000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE = 0x00040000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_READ_COMPLETE = 0x00080000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_REQUEST_ERROR = 0x00200000;
inline constexpr DWORD WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE = 0x00400000;
inline constexpr DWORD WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS = 0xFFFFFFFF;

// The API a request error belongs to (WINHTTP_ASYNC_RESULT::dwResult).
inline constexpr DWORD_PTR API_RECEIVE_RESPONSE = 1;
inline constexpr DWORD_PTR API_QUERY_DATA_AVAILABLE = 2;
inline constexpr DWORD_PTR API_READ_DATA = 3;
inline constexpr DWORD_PTR API_SEND_REQUEST = 5;

// What the status information of a request error points to.
struct WINHTTP_ASYNC_RESULT {
  DWORD_PTR dwResult;
  DWORD dwError;
};

using WINHTTP_STATUS_CALLBACK = void (*)(HINTERNET handle,
                                         DWORD_PTR context,
                                         DWORD status,
                                         void* status_information,
                                         DWORD status_information_length);

// What WinHttpSetStatusCallback gives back when it fails.
inline const WINHTTP_STATUS_CALLBACK WINHTTP_INVALID_STATUS_CALLBACK =
    reinterpret_cast<WINHTTP_STATUS_CALLBACK>(static_cast<intptr_t>(-1));

// Opens a session. `access_type` picks the proxy: the default and automatic
// types use the environment's proxy settings (http_proxy, no_proxy, ...),
// WINHTTP_ACCESS_TYPE_NO_PROXY none, WINHTTP_ACCESS_TYPE_NAMED_PROXY `proxy`
// with the ';'-separated `bypass` list. With WINHTTP_FLAG_ASYNC every request
// of the session completes through its status callback. Null with the last
// error set on bad arguments.
HINTERNET WinHttpOpen(const char16_t* user_agent,
                      DWORD access_type,
                      const char16_t* proxy,
                      const char16_t* bypass,
                      DWORD flags);

// Names the server of later requests; nothing goes on the network yet. Port
// INTERNET_DEFAULT_PORT means 80, or 443 for secure requests. Null with
// ERROR_INVALID_PARAMETER for an empty host, ERROR_INVALID_HANDLE or
// ERROR_WINHTTP_INCORRECT_HANDLE_TYPE for a bad session.
HINTERNET WinHttpConnect(HINTERNET session,
                         const char16_t* server_name,
                         INTERNET_PORT port,
                         DWORD reserved);

// Prepares a request for `object_name` (path and query; null means "/").
// `verb` null means "GET". Bytes of the object name that may not appear in a
// URL (controls, blanks, non-ASCII) are percent-escaped. `version`,
// `referrer` and `accept_types` may be null; `flags` takes
// WINHTTP_FLAG_SECURE (HTTPS) and WINHTTP_FLAG_REFRESH (no-cache headers).
HINTERNET WinHttpOpenRequest(HINTERNET connect,
                             const char16_t* verb,
                             const char16_t* object_name,
                             const char16_t* version,
                             const char16_t* referrer,
                             const char16_t* const* accept_types,
                             DWORD flags);

// Sets the status callback of a handle for the notifications in
// `notification_flags`; requests opened later under a session or
// connection take its callback. Gives the previous callback (null when none),
// or WINHTTP_INVALID_STATUS_CALLBACK for a bad handle.
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET handle,
                                                 WINHTTP_STATUS_CALLBACK callback,
                                                 DWORD notification_flags,
                                                 DWORD_PTR reserved);

// Sets the time-outs of a handle in milliseconds (0 or -1: none; other
// negative values: ERROR_INVALID_PARAMETER). Requests take their session's
// values when opened. Connecting may last `resolve` plus `connect`; once the
// request is out, the server may stay silent for at most `receive`. `send`
// is accepted but not enforced separately from the connection.
BOOL WinHttpSetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive);

// Starts the request with `headers` ("Name: value" lines separated by CRLF;
// `headers_length` (DWORD)-1 means zero-terminated) and the whole body in
// `optional` (`total_length` must equal `optional_length`). Blocking: returns
// once the request was sent, FALSE with the last error when it could not be
// (ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_NAME_NOT_RESOLVED,
// ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_SECURE_FAILURE, ...). Asynchronous:
// returns TRUE at once and the callback gets SENDREQUEST_COMPLETE or
// REQUEST_ERROR (API_SEND_REQUEST). `context` is passed to every callback.
BOOL WinHttpSendRequest(HINTERNET request,
                        const char16_t* headers,
                        DWORD headers_length,
                        const void* optional,
                        DWORD optional_length,
                        DWORD total_length,
                        DWORD_PTR context);

// Waits for the response headers (blocking) or asks for HEADERS_AVAILABLE /
// REQUEST_ERROR (API_RECEIVE_RESPONSE) (asynchronous). A request not sent
// gives ERROR_WINHTTP_INCORRECT_HANDLE_STATE.
BOOL WinHttpReceiveResponse(HINTERNET request, void* reserved);

// Reads one response header as UTF-16 text into `buffer` (`buffer_length`
// in bytes), or as a DWORD with WINHTTP_QUERY_FLAG_NUMBER. `name` is the
// header's name for WINHTTP_QUERY_CUSTOM. When the buffer is null or too
// small: ERROR_INSUFFICIENT_BUFFER and the needed size in bytes including the
// terminating zero; on success the size without it. `index` (may be null)
// picks among repeated headers and is advanced on success. A header that is
// absent: ERROR_WINHTTP_HEADER_NOT_FOUND.
BOOL WinHttpQueryHeaders(HINTERNET request,
                         DWORD info_level,
                         const char16_t* name,
                         void* buffer,
                         DWORD* buffer_length,
                         DWORD* index);

// How many body bytes can be read without waiting (0 at the end). Blocking:
// waits for at least one byte or the end. Asynchronous: DATA_AVAILABLE with
// the count as a DWORD, or REQUEST_ERROR (API_QUERY_DATA_AVAILABLE).
BOOL WinHttpQueryDataAvailable(HINTERNET request, DWORD* bytes_available);

// Reads up to `to_read` body bytes; `*read` 0 means the body ended.
// Asynchronous: READ_COMPLETE with the buffer and the count, or
// REQUEST_ERROR (API_READ_DATA); `read` may then be null.
BOOL WinHttpReadData(HINTERNET request, void* buffer, DWORD to_read, DWORD* read);

// Closes a handle. A request still on the network is cut; its pending
// asynchronous operation completes no more, and a callback that asked for it
// gets HANDLE_CLOSING. Blocking calls waiting on it fail with
// ERROR_WINHTTP_OPERATION_CANCELLED. Handles opened under a closed handle stay
// usable.
BOOL WinHttpCloseHandle(HINTERNET handle);

}  // namespace winsys

#endif  // WINSYS_WINHTTP_WINHTTP_H_
