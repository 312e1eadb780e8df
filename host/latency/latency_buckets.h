// The buckets of a latency histogram, in nanoseconds: log-linear, 64 buckets
// per power of two. Bucket i below 64 holds exactly i ns; above, bucket
// i = g * 64 + s (g >= 1) holds the (1 << (g - 1)) values from
// (64 + s) << (g - 1). So no value lies more than 1/64 of itself from its
// bucket's start. Values from 2^40 ns (about 18 minutes) on share the last
// bucket. The runner's reader (LatencyHistogram.java) decodes the same way.
#pragma once

#include <cstdint>

constexpr int kSubBucketBits = 6;
constexpr int kSubBuckets = 1 << kSubBucketBits;
constexpr int kTopExponent = 40;
constexpr int kBucketCount = (kTopExponent - kSubBucketBits + 1) * kSubBuckets;

constexpr int bucket_of(uint64_t ns) {
  if (ns < static_cast<uint64_t>(kSubBuckets)) return static_cast<int>(ns);
  int exponent = 63 - __builtin_clzll(ns);
  if (exponent >= kTopExponent) return kBucketCount - 1;
  return (exponent - kSubBucketBits + 1) * kSubBuckets +
         static_cast<int>((ns >> (exponent - kSubBucketBits)) & (kSubBuckets - 1));
}

static_assert(bucket_of(63) == 63 && bucket_of(64) == 64 && bucket_of(127) == 127, "exact below 128");
static_assert(bucket_of(128) == 128 && bucket_of(129) == 128 && bucket_of(130) == 129, "pairs from 128");
static_assert(bucket_of((1ull << kTopExponent) - 1) == kBucketCount - 1, "the last bucket");
static_assert(bucket_of(~0ull) == kBucketCount - 1, "huge values in the last bucket");
