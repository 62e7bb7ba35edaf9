// What the benchmarks over requests share.
#ifndef BENCH_REQUEST_BENCH_UTIL_H_
#define BENCH_REQUEST_BENCH_UTIL_H_

#include <cstdio>
#include <cstdlib>

#include "dblayer/dblayer.h"
#include "requests/requests.h"

namespace bench {

// The records of group `g` of a table filled by GroupedTable (G is its second field).
inline requests::tRootReq* GroupRequest(dblayer::TSubSchema* table, int32_t g) {
  auto* root = new requests::tRootReq(table, requests::kOpAnd);
  root->InsertBefore(new requests::tLimitReq(requests::kOpEqual, 2, new requests::tLimit(0, &g, 4, dblayer::ftLongInt)),
                     nullptr);
  if (!root->ValidateRequest()) {
    std::fprintf(stderr, "the request does not match its table\n");
    std::exit(1);
  }
  return root;
}

}  // namespace bench

#endif  // BENCH_REQUEST_BENCH_UTIL_H_
