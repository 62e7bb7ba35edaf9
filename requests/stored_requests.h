// The requests the program carries among its resources (type 55, read back by name):
// "BADLOGINREC", the sessions that recorded a moment after the present one. InitRequests
// registers them.
#ifndef REQUESTS_STORED_REQUESTS_H_
#define REQUESTS_STORED_REQUESTS_H_

namespace requests {

inline constexpr const char* kBadLoginRequestName = "BADLOGINREC";

void RegisterStoredRequests();
void UnregisterStoredRequests();

}  // namespace requests

#endif  // REQUESTS_STORED_REQUESTS_H_
