// Gaussian elimination with partial pivoting on dense rows, in real and complex arithmetic.
// The real kernel is the complex one with every imaginary part zero: the modulus is |re|, the
// reciprocal re/(re*re) (rounded as re/|z|^2 is), so the pivots and the numbers agree.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "eda/sim/detail/engine.h"
#include "eda/sim/sim.h"

namespace vt::sim {

namespace detail {

namespace {

inline double modulus(const Complex& z) { return std::hypot(z.real(), z.imag()); }
// hypot(x, +-0) is |x| exactly (C Annex F), so the pivot choice is the same without the call.
inline double fast_modulus(double x) { return std::fabs(x); }
inline double fast_modulus(const Complex& z) {
  if (z.imag() == 0) return std::fabs(z.real());
  if (z.real() == 0) return std::fabs(z.imag());
  return std::hypot(z.real(), z.imag());
}

// The pivot searches compare moduli without a hypot per candidate: squared moduli decide where
// they lie further apart than their rounding (a few units in the last place) and hypot's (under
// one) can explain, so the choice is the one the moduli make; closer calls, and squares that
// under- or overflow, compare the moduli themselves.
inline double squared(const Complex& z) { return z.real() * z.real() + z.imag() * z.imag(); }
inline bool square_in_range(double sq) { return sq >= 1e-290 && sq <= 1e300; }
// 1: |a| > |b| for certain, -1: |a| < |b| for certain, 0: too close (or out of range) to tell.
inline int compare_squares(double a, double b) {
  if (!square_in_range(a) || !square_in_range(b)) return 0;
  if (a > b * (1 + 1e-12)) return 1;
  if (a < b * (1 - 1e-12)) return -1;
  return 0;
}

// The modulus of the chosen pivot for the singularity test (below 1e-30 or not finite): a
// squared modulus in range and clearly above 1e-60 passes it without the call.
inline double pivot_modulus(const Complex& z, double sq) {
  if (square_in_range(sq) && sq > 1e-60 * (1 + 1e-12)) return 1.0;
  return fast_modulus(z);
}

inline double reciprocal(double x) {
  double d = x * x;
  return d == 0 ? 0.0 : x / d;
}
inline Complex reciprocal(const Complex& z) {
  double d = z.real() * z.real() + z.imag() * z.imag();
  if (d == 0) return Complex(0.0, 0.0);
  return Complex(z.real() / d, -z.imag() / d);
}

inline double mul(double a, double b) { return a * b; }
// Written out rather than std::complex's operator*, whose special-value handling differs.
inline Complex mul(const Complex& a, const Complex& b) {
  return Complex(a.real() * b.real() - a.imag() * b.imag(),
                 a.real() * b.imag() + a.imag() * b.real());
}

inline bool is_zero(double x) { return x == 0; }
inline bool is_zero(const Complex& z) { return z.real() == 0 && z.imag() == 0; }

inline bool finite(double x) { return std::isfinite(x); }
inline bool finite(const Complex& z) { return std::isfinite(z.real()) && std::isfinite(z.imag()); }

// Skipping the products with exact zeros changes only the sign of zeros, and only where a
// negative zero is already present: x - y is a negative zero only for x = -0. So a system free
// of negative zeros gives the same bits with the zeros skipped. Assembly never makes one (the
// sum of a positive zero and any zero is a positive zero); a source written as -0 can.
template <typename T>
bool any_negative_zero(const std::vector<T>& v) {
  // Bit pattern of -0.0, compared as integers so that the loop vectorises.
  constexpr std::uint64_t kNegativeZero = 0x8000000000000000ULL;
  const std::size_t count = v.size() * (sizeof(T) / sizeof(double));
  const auto* p = reinterpret_cast<const unsigned char*>(v.data());
  std::uint64_t hit = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t bits;
    std::memcpy(&bits, p + i * sizeof bits, sizeof bits);
    hit |= static_cast<std::uint64_t>(bits == kNegativeZero);
  }
  return hit != 0;
}

template <typename T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  if (a.size() != b.size()) return false;
  // memcmp must not see the null data of an empty vector.
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

}  // namespace

namespace {

// Eliminates f.lu, which holds the matrix; with `rhs`, eliminates it together with the matrix
// (the same operations in the same order as replaying the factors on it, see substitute).
template <typename T>
bool factor_in_place(Factors<T>& f, std::size_t n, T* rhs = nullptr) {
  f.n = n;
  f.pivot.resize(n);
  f.inv_diag.resize(n);
  f.u_start.assign(n + 1, 0);
  f.u_cols.clear();
  f.valid = true;
  f.singular = false;
  f.skip_zeros = f.sparse && (f.assembled || !any_negative_zero(f.lu));
  T* m = f.lu.data();
  // Leftmost nonzero column of each row. Elimination never fills a row left of it, so a row
  // whose first nonzero lies right of column k holds a zero there: it cannot be the pivot and
  // its factor is zero, and the scan of the column can pass it by.
  f.first_nonzero.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    std::size_t c = 0;
    while (c < n && is_zero(m[r * n + c])) ++c;
    f.first_nonzero[r] = c;
  }
  const std::size_t* first = f.first_nonzero.data();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    double best = 0;
    if constexpr (std::is_same_v<T, double>) {
      best = fast_modulus(m[k * n + k]);
      for (std::size_t r = k + 1; r < n; ++r) {
        if (first[r] > k) continue;
        const T& z = m[r * n + k];
        if (is_zero(z)) continue;  // a modulus of 0 never moves the pivot
        double mod = fast_modulus(z);
        if (mod > best) {
          p = r;
          best = mod;
        }
      }
    } else {
      // The diagonal's modulus too is taken only when a close candidate or the singularity
      // test needs it: a hypot per step otherwise.
      double best_sq = squared(m[k * n + k]);
      bool known = false;  // best is the modulus of row p's entry
      for (std::size_t r = k + 1; r < n; ++r) {
        if (first[r] > k) continue;
        const T& z = m[r * n + k];
        if (is_zero(z)) continue;  // a modulus of 0 never moves the pivot
        const double sq = squared(z);
        const int order = compare_squares(sq, best_sq);
        if (order < 0) continue;
        if (order == 0) {
          if (!known) best = fast_modulus(m[p * n + k]);
          known = true;
          const double mod = fast_modulus(z);
          if (!(mod > best)) continue;
          best = mod;
        } else {
          known = false;
        }
        p = r;
        best_sq = sq;
      }
      if (!known) best = pivot_modulus(m[p * n + k], best_sq);
    }
    if (best < 1e-30 || !std::isfinite(best)) {
      f.singular = true;
      return false;
    }
    f.pivot[k] = p;
    if (p != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(m[k * n + c], m[p * n + c]);
      std::swap(f.first_nonzero[k], f.first_nonzero[p]);
      if (rhs) std::swap(rhs[k], rhs[p]);
    }
    const T r = reciprocal(m[k * n + k]);
    f.inv_diag[k] = r;
    const T* pivot_row = m + k * n;
    // Row k is final now: its nonzero columns right of the diagonal are U's row k.
    f.u_start[k] = f.u_cols.size();
    if (f.skip_zeros) {
      for (std::size_t c = k + 1; c < n; ++c) {
        if (!is_zero(pivot_row[c])) f.u_cols.push_back(c);
      }
    }
    f.u_start[k + 1] = f.u_cols.size();
    const std::size_t* nz = f.u_cols.data() + f.u_start[k];
    const std::size_t nz_count = f.u_start[k + 1] - f.u_start[k];
    for (std::size_t w = k + 1; w < n; ++w) {
      if (first[w] > k) continue;
      T* row = m + w * n;
      // A zero stays as it is: its factor (a zero, r being finite) would be skipped anyway, and
      // the substitution passes zero factors by whatever their sign.
      if (is_zero(row[k])) continue;
      const T factor = mul(row[k], r);
      row[k] = factor;
      if (is_zero(factor)) continue;
      if (rhs) rhs[w] = rhs[w] - mul(factor, rhs[k]);
      // A product with a zero of the pivot row is a signed zero; subtracting it can only flip
      // the sign of a zero entry, unless the factor is not finite (then it makes NaN).
      if (f.skip_zeros && finite(factor)) {
        for (std::size_t j = 0; j < nz_count; ++j) {
          const std::size_t c = nz[j];
          row[c] = row[c] - mul(factor, pivot_row[c]);
        }
      } else {
        for (std::size_t c = k + 1; c < n; ++c) row[c] = row[c] - mul(factor, pivot_row[c]);
      }
    }
  }
  return true;
}

}  // namespace

template <typename T>
bool factorise(Factors<T>& f, const std::vector<T>& a, std::size_t n) {
  if (f.reuse && f.valid && f.n == n && same_bits(f.last, a)) return !f.singular;
  if (f.reuse) f.last = a;
  f.lu = a;
  return factor_in_place(f, n);
}

template <typename T>
bool factorise_consuming(Factors<T>& f, std::vector<T>& a, std::size_t n) {
  if (f.reuse) return factorise(f, a, n);
  f.lu.swap(a);
  return factor_in_place(f, n);
}

// The back substitution, on a right-hand side the factors' exchanges and factors are applied to.
template <typename T>
bool back_substitute(const Factors<T>& f, std::vector<T>& b, std::vector<T>& x) {
  const std::size_t n = f.n;
  const T* m = f.lu.data();
  // A negative zero on the right-hand side can meet a skipped zero product; then take them all.
  const bool skip = f.skip_zeros && !any_negative_zero(b);
  x.resize(n);
  for (std::size_t l = n; l-- > 0;) {
    T s = b[l];
    const T* row = m + l * n;
    if (skip) {
      for (std::size_t j = f.u_start[l]; j < f.u_start[l + 1]; ++j) {
        const std::size_t c = f.u_cols[j];
        s = s - mul(row[c], x[c]);
      }
    } else {
      for (std::size_t c = l + 1; c < n; ++c) s = s - mul(row[c], x[c]);
    }
    x[l] = mul(s, f.inv_diag[l]);
    if (!finite(x[l])) return false;
  }
  return true;
}

template <typename T>
bool substitute(const Factors<T>& f, std::vector<T>& b, std::vector<T>& x) {
  const std::size_t n = f.n;
  const T* m = f.lu.data();
  for (std::size_t k = 0; k < n; ++k) {
    if (f.pivot[k] != k) std::swap(b[k], b[f.pivot[k]]);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const T bk = b[k];
    for (std::size_t w = k + 1; w < n; ++w) {
      if (f.first_nonzero[w] > k) continue;
      const T factor = m[w * n + k];
      if (is_zero(factor)) continue;
      b[w] = b[w] - mul(factor, bk);
    }
  }
  return back_substitute(f, b, x);
}

template bool factorise<double>(Factors<double>&, const std::vector<double>&, std::size_t);
template bool factorise<Complex>(Factors<Complex>&, const std::vector<Complex>&, std::size_t);
template bool factorise_consuming<Complex>(Factors<Complex>&, std::vector<Complex>&, std::size_t);
template bool substitute<double>(const Factors<double>&, std::vector<double>&,
                                 std::vector<double>&);
template bool substitute<Complex>(const Factors<Complex>&, std::vector<Complex>&,
                                  std::vector<Complex>&);

std::size_t available_memory() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return SIZE_MAX;
  char line[256];
  std::size_t kib = 0;
  bool found = false;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "MemAvailable: %zu kB", &kib) == 1) {
      found = true;
      break;
    }
  }
  std::fclose(f);
  return found && kib < SIZE_MAX / 1024 ? kib * 1024 : SIZE_MAX;
}

bool traces_fit_in(std::uint64_t values, bool complex, std::size_t available) {
  const std::uint64_t per_value = complex ? 16 : 8;
  return values == 0 || available / per_value / values > 0;
}

bool dense_fits(std::size_t n, std::size_t entry_bytes) {
  const std::size_t half = available_memory() / 2;
  return n == 0 || (n <= half / n / entry_bytes);
}

std::size_t SparsePattern::slot(std::size_t r, std::size_t c) const {
  const auto first = cols.begin() + static_cast<std::ptrdiff_t>(row_start[r]);
  const auto last = cols.begin() + static_cast<std::ptrdiff_t>(row_start[r + 1]);
  return static_cast<std::size_t>(std::lower_bound(first, last, static_cast<std::uint32_t>(c)) -
                                  cols.begin());
}

SparsePattern SparsePattern::from_pairs(
    std::size_t n, std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs) {
  // Bucketed by row, then each (short) row sorted and its duplicates dropped.
  std::vector<std::size_t> start(n + 1, 0);
  for (const auto& pr : pairs) ++start[pr.first + 1];
  for (std::size_t r = 0; r < n; ++r) start[r + 1] += start[r];
  std::vector<std::uint32_t> cols(pairs.size());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (const auto& [r, c] : pairs) cols[fill[r]++] = c;
  }
  pairs = {};
  SparsePattern p;
  p.n = n;
  p.row_start.assign(n + 1, 0);
  p.cols.reserve(cols.size());
  for (std::size_t r = 0; r < n; ++r) {
    const auto first = cols.begin() + static_cast<std::ptrdiff_t>(start[r]);
    const auto last = cols.begin() + static_cast<std::ptrdiff_t>(start[r + 1]);
    std::sort(first, last);
    p.cols.insert(p.cols.end(), first, std::unique(first, last));
    p.row_start[r + 1] = p.cols.size();
  }
  return p;
}

std::size_t SparsePattern::symmetric_fill(std::size_t limit) const {
  // The lower triangle of the pattern plus its transpose, by row.
  std::vector<std::size_t> start(n + 1, 0);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t j = row_start[r]; j < row_start[r + 1]; ++j) {
      if (cols[j] != r) ++start[std::max<std::size_t>(r, cols[j]) + 1];
    }
  }
  for (std::size_t r = 0; r < n; ++r) start[r + 1] += start[r];
  std::vector<std::uint32_t> lower(start[n]);
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t j = row_start[r]; j < row_start[r + 1]; ++j) {
        const std::size_t c = cols[j];
        if (c < r) lower[fill[r]++] = static_cast<std::uint32_t>(c);
        if (c > r) lower[fill[c]++] = static_cast<std::uint32_t>(r);
      }
    }
  }
  // Row i of the factor is every node on the elimination tree's paths from the row's entries
  // up to i; the tree is built as the rows are (a node's parent is the first row reaching it).
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> parent(n, kNone), mark(n, kNone);
  std::size_t count = n;
  for (std::size_t i = 0; i < n; ++i) {
    const auto row = static_cast<std::uint32_t>(i);
    mark[i] = row;
    for (std::size_t e = start[i]; e < start[i + 1]; ++e) {
      for (std::uint32_t j = lower[e]; mark[j] != row; j = parent[j]) {
        mark[j] = row;
        count += 2;  // L(i, j) and U(j, i)
        if (count > limit) return count;
        if (parent[j] == kNone) {
          parent[j] = row;
          break;
        }
      }
    }
  }
  return count;
}

namespace {

// compare_squares, also certain where one square is far out of range and the other in it: a
// square below 1e-300 is within 1e-323 of |z|^2 (its parts' squares lose at most that much when
// they underflow) and so below any square in range (from 1e-290); one above 1e300 means |z|^2
// above that, beyond a square in range up to 1e290. (A chain of fill that shrinks towards
// underflow meets such a pair at every step.)
inline int compare_squares_wide(double a, double b) {
  const bool a_in = square_in_range(a), b_in = square_in_range(b);
  if (a_in && b_in) return compare_squares(a, b);
  if (b_in) {
    if (a < 1e-300) return -1;
    if (a > 1e300 && b <= 1e290) return 1;
  } else if (a_in) {
    if (b < 1e-300) return 1;
    if (b > 1e300 && a <= 1e290) return -1;
  }
  return 0;
}

// The pivot of one step among `count` candidates, visited in the order given: lead(i) is the
// candidate's leading value, pos(i) its row's position. The largest modulus wins, of equal
// moduli the uppermost position, as in the dense scan from the top. Gives the index of the
// winner and its modulus in `best` (for the singularity test). The fresh elimination and the
// refactorisation both choose here, so they make the same comparisons in the same order.
template <typename T, typename Lead, typename Pos>
std::size_t choose_pivot(std::size_t count, std::size_t n, Lead lead, Pos pos, double& best) {
  std::size_t chosen = 0;
  best = 0;
  std::size_t best_pos = n;
  if constexpr (std::is_same_v<T, double>) {
    for (std::size_t i = 0; i < count; ++i) {
      const double mod = fast_modulus(lead(i));
      if (mod > best || (mod == best && pos(i) < best_pos)) {
        best = mod;
        best_pos = pos(i);
        chosen = i;
      }
    }
  } else {
    double best_sq = 0;
    bool known = true;  // best is the modulus of the chosen candidate's leading entry
    for (std::size_t i = 0; i < count; ++i) {
      const T& v = lead(i);
      const double sq = squared(v);
      // The first candidate is taken whatever its (finite) modulus, as the scan takes it.
      const int order = best_pos == n ? (sq <= 1e300 ? 1 : 0) : compare_squares_wide(sq, best_sq);
      if (order < 0) continue;
      if (order == 0) {
        if (!known) best = fast_modulus(lead(chosen));
        known = true;
        const double mod = fast_modulus(v);
        if (!(mod > best || (mod == best && pos(i) < best_pos))) continue;
        best = mod;
      } else {
        known = false;
      }
      best_sq = sq;
      best_pos = pos(i);
      chosen = i;
    }
    if (!known) best = pivot_modulus(lead(chosen), best_sq);
  }
  return chosen;
}

}  // namespace

// The dense kernel's steps on nonzero entries only. At step k the candidates for the pivot are
// the rows whose leftmost nonzero lies in column k (rows already eliminated hold nothing left
// of it, other rows hold an exact zero there and can neither win nor be changed); they are
// kept in buckets by that column. Of equal moduli the uppermost position wins, as in the
// scan from the top. The dense kernel skips products with zeros where no negative zero and
// no non-finite factor is about, so the same holds here; a system outside that is given back
// (Status::dense). A factorisation that ends well leaves its course in f.plan.
template <typename T>
typename SparseFactors<T>::Status sparse_factorise(SparseFactors<T>& f, const SparsePattern& p,
                                                   const std::vector<T>& vals, std::size_t budget) {
  using Status = typename SparseFactors<T>::Status;
  using Entry = detail::SparseEntry<T>;
  const std::size_t n = p.n;
  ++f.fresh;
  f.n = n;
  f.valid = true;
  f.pivot.assign(n, 0);
  f.inv_diag.assign(n, T(0.0));
  f.u_start.assign(1, 0);
  f.l_start.assign(1, 0);
  f.u_cols.clear();
  f.u_vals.clear();
  f.l_rows.clear();
  f.l_vals.clear();
  SparsePlan& plan = f.plan;
  plan.valid = false;
  // Places are 32-bit. A plan holds a place per operation: past eight a matrix entry (the
  // pool itself takes two) it is not kept, and every system is factored afresh.
  bool record = p.cols.size() < (std::size_t{1} << 31);
  const std::size_t plan_limit = 8 * (p.cols.size() + n) + 65536;
  std::size_t places = p.cols.size();
  plan.cand_start.assign(1, 0);
  plan.cand_place.clear();
  plan.cand_pos.clear();
  plan.cand_merged.clear();
  plan.chosen.clear();
  plan.u_place.clear();
  plan.target.clear();
  plan.dropped.clear();
  auto done = [&](Status s) {
    f.status = s;
    return s;
  };
  if (!f.assembled && any_negative_zero(vals)) return done(Status::dense);
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<Entry>& pool = f.pool;
  std::vector<std::size_t>& off = f.row_off;
  std::vector<std::size_t>& len = f.row_len;
  std::vector<std::uint32_t>& head = f.head;
  std::vector<std::uint32_t>& tail = f.tail;
  std::vector<std::uint32_t>& next = f.next;
  off.resize(n);
  len.assign(n, 0);
  head.assign(n, kNone);
  tail.resize(n);
  next.resize(n);
  auto join = [&](std::size_t c, std::uint32_t r) {
    next[r] = kNone;
    if (head[c] == kNone) {
      head[c] = r;
    } else {
      next[tail[c]] = r;
    }
    tail[c] = r;
  };
  if (pool.size() < 2 * p.cols.size()) pool.resize(2 * p.cols.size());
  std::size_t used = 0;  // pool entries written, live or not
  // Room for `extra` entries behind the last: the live rows are copied to the front of the spare
  // pool, which then takes the place of this one and grows so that the next compaction is as
  // far away as this one's work. Linear in the live entries: no sort of the rows by place.
  auto compact = [&](std::size_t extra) {
    std::vector<Entry>& spare = f.spare;
    std::size_t live_entries = 0;
    for (std::size_t r = 0; r < n; ++r) live_entries += len[r];
    if (spare.size() < 2 * (live_entries + extra)) spare.resize(2 * (live_entries + extra));
    used = 0;
    for (std::size_t r = 0; r < n; ++r) {
      if (len[r] == 0) continue;
      std::copy(pool.begin() + static_cast<std::ptrdiff_t>(off[r]),
                pool.begin() + static_cast<std::ptrdiff_t>(off[r] + len[r]),
                spare.begin() + static_cast<std::ptrdiff_t>(used));
      off[r] = used;
      used += len[r];
    }
    pool.swap(spare);
  };
  std::size_t live = 0;
  for (std::size_t r = 0; r < n; ++r) {
    off[r] = used;
    Entry* out = pool.data() + used;
    for (std::size_t j = p.row_start[r]; j < p.row_start[r + 1]; ++j) {
      if (is_zero(vals[j])) continue;
      if (!finite(vals[j])) return done(Status::dense);
      *out++ = Entry{p.cols[j], static_cast<std::uint32_t>(j), vals[j]};
    }
    len[r] = static_cast<std::size_t>(out - (pool.data() + used));
    used += len[r];
    live += len[r];
    if (len[r] != 0) join(pool[off[r]].c, static_cast<std::uint32_t>(r));
  }
  std::size_t peak = live;
  std::vector<std::uint32_t>& pos_of = f.pos_of;
  std::vector<std::uint32_t>& at_pos = f.at_pos;
  pos_of.resize(n);
  at_pos.resize(n);
  for (std::size_t r = 0; r < n; ++r) pos_of[r] = at_pos[r] = static_cast<std::uint32_t>(r);
  std::vector<std::uint32_t>& l_phys = f.l_phys;
  l_phys.clear();
  std::vector<std::uint32_t>& cands = f.cands;
  for (std::size_t k = 0; k < n; ++k) {
    cands.clear();
    for (std::uint32_t w = head[k]; w != kNone; w = next[w]) cands.push_back(w);
    double best = 0;
    const std::size_t ci = choose_pivot<T>(
        cands.size(), n, [&](std::size_t i) -> const T& { return pool[off[cands[i]]].v; },
        [&](std::size_t i) -> std::size_t { return pos_of[cands[i]]; }, best);
    if (best < 1e-30 || !std::isfinite(best)) return done(Status::singular);
    const std::uint32_t piv = cands[ci];
    const std::size_t best_pos = pos_of[piv];
    if (record) {
      for (std::uint32_t w : cands) {
        plan.cand_place.push_back(pool[off[w]].s);
        plan.cand_pos.push_back(pos_of[w]);
        plan.cand_merged.push_back(0);
      }
      plan.cand_start.push_back(static_cast<std::uint32_t>(plan.cand_place.size()));
      plan.chosen.push_back(static_cast<std::uint32_t>(ci));
    }
    f.pivot[k] = best_pos;
    if (best_pos != k) {
      const std::uint32_t other = at_pos[k];
      at_pos[k] = piv;
      at_pos[best_pos] = other;
      pos_of[piv] = static_cast<std::uint32_t>(k);
      pos_of[other] = static_cast<std::uint32_t>(best_pos);
    }
    const std::size_t plen = len[piv];
    const T r = reciprocal(pool[off[piv]].v);
    f.inv_diag[k] = r;
    {
      const Entry* prow = pool.data() + off[piv];
      for (std::size_t j = 1; j < plen; ++j) {
        f.u_cols.push_back(prow[j].c);
        f.u_vals.push_back(prow[j].v);
        if (record) plan.u_place.push_back(prow[j].s);
      }
    }
    f.u_start.push_back(f.u_cols.size());
    for (std::size_t i = 0; i < cands.size(); ++i) {
      const std::uint32_t w = cands[i];
      if (w == piv) continue;
      const std::size_t before = len[w];
      const T factor = mul(pool[off[w]].v, r);
      if (!finite(factor)) return done(Status::dense);
      if (is_zero(factor)) {
        ++off[w];
        --len[w];
      } else {
        l_phys.push_back(w);
        f.l_vals.push_back(factor);
        if (record) {
          plan.cand_merged[plan.cand_start[k] + i] = 1;
          record =
              plan.target.size() + plen <= plan_limit && places + plen < (std::size_t{1} << 32);
        }
        // The row and the pivot row lose their leading entries; the rest can all survive.
        if (used + before + plen - 2 > pool.size()) compact(before + plen - 2);
        const Entry* row = pool.data() + off[w];
        const Entry* prow = pool.data() + off[piv];
        Entry* const start = pool.data() + used;
        Entry* out = start;
        // v - v is 0 for a finite v and NaN otherwise: the row is checked once, after the merge.
        T probe(0.0);
        std::size_t i = 1, j = 1;
        while (i < before && j < plen) {
          if (row[i].c < prow[j].c) {
            *out++ = row[i++];
            continue;
          }
          T v;
          std::uint32_t c, s;
          if (prow[j].c < row[i].c) {
            c = prow[j].c;
            s = static_cast<std::uint32_t>(places++);
            v = T(0.0) - mul(factor, prow[j].v);
          } else {
            c = row[i].c;
            s = row[i].s;
            v = row[i].v - mul(factor, prow[j].v);
            ++i;
          }
          ++j;
          probe = probe + (v - v);
          if (record) plan.target.push_back(s);
          if (!is_zero(v)) {
            *out++ = Entry{c, s, v};
          } else if (record) {
            plan.dropped.push_back(s);
          }
        }
        for (; i < before; ++i) *out++ = row[i];
        for (; j < plen; ++j) {
          const auto s = static_cast<std::uint32_t>(places++);
          const T v = T(0.0) - mul(factor, prow[j].v);
          probe = probe + (v - v);
          if (record) plan.target.push_back(s);
          if (!is_zero(v)) {
            *out++ = Entry{prow[j].c, s, v};
          } else if (record) {
            plan.dropped.push_back(s);
          }
        }
        if (!is_zero(probe)) return done(Status::dense);
        off[w] = used;
        len[w] = static_cast<std::size_t>(out - start);
        used += len[w];
      }
      live = live + len[w] - before;
      peak = std::max(peak, live);
      // Checked row by row: one pivot row can fill every row below it in a single step.
      if (live > budget) return done(Status::over_budget);
      if (len[w] != 0) join(pool[off[w]].c, w);
    }
    // The pivot row's entries became U's row and the reciprocal; the factors are new.
    live = live + (f.l_vals.size() - f.l_start.back()) - 1;
    peak = std::max(peak, live);
    f.l_start.push_back(f.l_vals.size());
    // Its entries live on in U: the pool reclaims its segment at the next compaction.
    len[piv] = 0;
    head[k] = kNone;
    if (live > budget) return done(Status::over_budget);
  }
  f.l_rows.resize(l_phys.size());
  for (std::size_t j = 0; j < l_phys.size(); ++j) f.l_rows[j] = pos_of[l_phys[j]];
  f.entries = f.u_vals.size() + f.l_vals.size() + n;
  if (record) {
    plan.row_start = p.row_start;
    plan.cols = p.cols;
    plan.zeros.clear();
    for (std::size_t j = 0; j < vals.size(); ++j) {
      if (is_zero(vals[j])) plan.zeros.push_back(static_cast<std::uint32_t>(j));
    }
    plan.places = places;
    plan.peak = peak;
    plan.valid = true;
  }
  return done(Status::ok);
}

// The fresh path's decisions hang on its pivot choices and on which values are exact zeros
// (left out) or not finite (given back); with the same ones at every step it performs the same
// operations on the same operands in the same order. So the plan is replayed, each step's
// choice made again on its candidates, and it is given up at the first difference: another
// pivot, a singular one, a zero where the fresh path held a value (a leading entry, a factor,
// an entry of U, a pattern value) or a value where it left a zero out, a value not finite.
template <typename T>
bool sparse_refactorise(SparseFactors<T>& f, const SparsePattern& p, const std::vector<T>& vals,
                        std::size_t budget) {
  const SparsePlan& plan = f.plan;
  const std::size_t n = p.n;
  if (!plan.valid || f.n != n || plan.peak > budget || vals.size() != p.cols.size() ||
      !same_bits(plan.row_start, p.row_start) || !same_bits(plan.cols, p.cols))
    return false;
  if (!f.assembled && any_negative_zero(vals)) return false;
  // A zero the fresh path left out must still be one. A value that became zero is held as an
  // entry here; the checks at the end find it (see below).
  bool differs = false;
  for (std::uint32_t j : plan.zeros) differs |= !is_zero(vals[j]);
  if (differs) return false;
  std::vector<T>& work = f.work;
  work.resize(plan.places);
  std::copy(vals.begin(), vals.end(), work.begin());
  std::fill(work.begin() + static_cast<std::ptrdiff_t>(vals.size()), work.end(), T(0.0));
  T* w = work.data();
  const std::uint32_t* place = plan.cand_place.data();
  const std::uint32_t* pos = plan.cand_pos.data();
  const std::uint32_t* target = plan.target.data();
  std::size_t l = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t first = plan.cand_start[k];
    const std::size_t count = plan.cand_start[k + 1] - first;
    double best = 0;
    const std::size_t ci = choose_pivot<T>(
        count, n, [&](std::size_t i) -> const T& { return w[place[first + i]]; },
        [&](std::size_t i) -> std::size_t { return pos[first + i]; }, best);
    if (ci != plan.chosen[k] || best < 1e-30 || !std::isfinite(best)) return false;
    const T r = reciprocal(w[place[first + ci]]);
    f.inv_diag[k] = r;
    const std::uint32_t* u = plan.u_place.data() + f.u_start[k];
    const std::size_t width = f.u_start[k + 1] - f.u_start[k];
    for (std::size_t i = 0; i < count; ++i) {
      if (i == ci) continue;
      const T& lead = w[place[first + i]];
      const T factor = mul(lead, r);
      const bool merged = plan.cand_merged[first + i] != 0;
      if (is_zero(lead) || !finite(factor) || is_zero(factor) == merged) return false;
      if (!merged) continue;
      f.l_vals[l++] = factor;
      for (std::size_t j = 0; j < width; ++j) w[target[j]] = w[target[j]] - mul(factor, w[u[j]]);
      target += width;
    }
  }
  // A value that is not finite stays so through every later update, and every place ends as a
  // pivot, a factor, an entry of U or a dropped zero: checking those covers every result.
  bool wrong = false;
  for (std::uint32_t s : plan.dropped) wrong |= !is_zero(w[s]);
  for (std::size_t j = 0; j < plan.u_place.size(); ++j) {
    const T& v = w[plan.u_place[j]];
    wrong |= is_zero(v) || !finite(v);
    f.u_vals[j] = v;
  }
  if (wrong) return false;
  ++f.refactored;
  f.valid = true;
  f.status = SparseFactors<T>::Status::ok;
  return true;
}

template <typename T>
bool sparse_substitute(const SparseFactors<T>& f, std::vector<T>& b, std::vector<T>& x) {
  const std::size_t n = f.n;
  for (std::size_t k = 0; k < n; ++k) {
    if (f.pivot[k] != k) std::swap(b[k], b[f.pivot[k]]);
  }
  for (std::size_t k = 0; k < n; ++k) {
    const T bk = b[k];
    for (std::size_t j = f.l_start[k]; j < f.l_start[k + 1]; ++j) {
      b[f.l_rows[j]] = b[f.l_rows[j]] - mul(f.l_vals[j], bk);
    }
  }
  x.resize(n);
  for (std::size_t l = n; l-- > 0;) {
    T s = b[l];
    for (std::size_t j = f.u_start[l]; j < f.u_start[l + 1]; ++j) {
      s = s - mul(f.u_vals[j], x[f.u_cols[j]]);
    }
    x[l] = mul(s, f.inv_diag[l]);
    if (!finite(x[l])) return false;
  }
  return true;
}

template SparseFactors<double>::Status sparse_factorise<double>(SparseFactors<double>&,
                                                                const SparsePattern&,
                                                                const std::vector<double>&,
                                                                std::size_t);
template SparseFactors<Complex>::Status sparse_factorise<Complex>(SparseFactors<Complex>&,
                                                                  const SparsePattern&,
                                                                  const std::vector<Complex>&,
                                                                  std::size_t);
template bool sparse_refactorise<double>(SparseFactors<double>&, const SparsePattern&,
                                         const std::vector<double>&, std::size_t);
template bool sparse_refactorise<Complex>(SparseFactors<Complex>&, const SparsePattern&,
                                          const std::vector<Complex>&, std::size_t);
template bool sparse_substitute<double>(const SparseFactors<double>&, std::vector<double>&,
                                        std::vector<double>&);
template bool sparse_substitute<Complex>(const SparseFactors<Complex>&, std::vector<Complex>&,
                                         std::vector<Complex>&);

namespace {

// The dense kernel on a copy of a sparse system, when the block fits in memory.
bool solve_dense_copy(const SparsePattern& p, const std::vector<double>& vals,
                      const std::vector<double>& rhs, std::vector<double>& x, bool assembled);
bool solve_dense_copy(const SparsePattern& p, const std::vector<Complex>& vals,
                      const std::vector<Complex>& rhs, std::vector<Complex>& x, bool assembled);

template <typename T>
std::vector<T> scatter(const SparsePattern& p, const std::vector<T>& vals) {
  std::vector<T> a(p.n * p.n, T(0.0));
  for (std::size_t r = 0; r < p.n; ++r) {
    for (std::size_t j = p.row_start[r]; j < p.row_start[r + 1]; ++j) {
      a[r * p.n + p.cols[j]] = vals[j];
    }
  }
  return a;
}

}  // namespace

template <typename T>
bool solve_sparse_system(SparseSolver<T>& s, const SparsePattern& p, const std::vector<T>& vals,
                         const std::vector<T>& rhs, std::vector<T>& x, bool same_matrix) {
  using Status = typename SparseFactors<T>::Status;
  if (s.use_klu) return s.klu.solve(p, vals, rhs, x, same_matrix);
  s.exact.assembled = s.assembled;
  const bool kept = s.exact.valid && (same_matrix || (s.reuse && same_bits(s.exact.last, vals)));
  if (!kept) {
    if (s.reuse) s.exact.last = vals;
    if (!sparse_refactorise(s.exact, p, vals, s.budget) &&
        sparse_factorise(s.exact, p, vals, s.budget) == Status::over_budget) {
      s.use_klu = true;
      s.exact.valid = false;
      s.exact.plan = SparsePlan{};  // what the attempt recorded is of no further use
      return s.klu.solve(p, vals, rhs, x);
    }
  }
  if (s.exact.status == Status::singular) return false;
  if (s.exact.status == Status::dense || any_negative_zero(rhs))
    return solve_dense_copy(p, vals, rhs, x, s.assembled);
  s.b.assign(rhs.begin(), rhs.end());
  if (!sparse_substitute(s.exact, s.b, x)) return false;
  if constexpr (std::is_same_v<T, double>) {
    for (double& v : x) {
      if (v == 0) v = 0.0;
    }
  }
  return true;
}

template bool solve_sparse_system<double>(SparseSolver<double>&, const SparsePattern&,
                                          const std::vector<double>&, const std::vector<double>&,
                                          std::vector<double>&, bool);
template bool solve_sparse_system<Complex>(SparseSolver<Complex>&, const SparsePattern&,
                                           const std::vector<Complex>&, const std::vector<Complex>&,
                                           std::vector<Complex>&, bool);

bool solve_real_system(RealSolver& s, const std::vector<double>& a, const std::vector<double>& rhs,
                       std::size_t n, std::vector<double>& x, bool same_matrix) {
  if (same_matrix && s.real.valid && s.real.n == n) {
    if (s.real.singular) return false;
  } else if (!factorise(s.real, a, n)) {
    return false;
  }
  s.b.assign(rhs.begin(), rhs.end());
  if (!substitute(s.real, s.b, x)) return false;
  bool exact_zero = false;
  for (double v : x) exact_zero |= v == 0;
  if (!exact_zero) return true;
  // The complex reference may give this zero the other sign: solve as it does.
  s.ca.resize(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) s.ca[i] = Complex(a[i], 0.0);
  s.cb.resize(n);
  for (std::size_t i = 0; i < n; ++i) s.cb[i] = Complex(rhs[i], 0.0);
  if (!factorise(s.complex, s.ca, n) || !substitute(s.complex, s.cb, s.cx)) return false;
  for (std::size_t i = 0; i < n; ++i) x[i] = s.cx[i].real();
  return true;
}

bool solve_complex_system(ComplexSolver& s, std::vector<Complex>& a,
                          const std::vector<Complex>& rhs, std::size_t n, std::vector<Complex>& x) {
  s.b.assign(rhs.begin(), rhs.end());
  if (s.factors.reuse) {
    if (!factorise(s.factors, a, n)) return false;
    return substitute(s.factors, s.b, x);
  }
  // Factors made for this right-hand side alone: it is eliminated with the matrix, which saves
  // passing over the factors again.
  s.factors.lu.swap(a);
  if (!factor_in_place(s.factors, n, s.b.data())) return false;
  return back_substitute(s.factors, s.b, x);
}

namespace {

bool solve_dense_copy(const SparsePattern& p, const std::vector<double>& vals,
                      const std::vector<double>& rhs, std::vector<double>& x, bool assembled) {
  if (!dense_fits(p.n, sizeof(double))) return false;
  RealSolver once;
  once.real.assembled = once.complex.assembled = assembled;
  once.real.reuse = once.complex.reuse = false;
  return solve_real_system(once, scatter(p, vals), rhs, p.n, x);
}

bool solve_dense_copy(const SparsePattern& p, const std::vector<Complex>& vals,
                      const std::vector<Complex>& rhs, std::vector<Complex>& x, bool assembled) {
  if (!dense_fits(p.n, sizeof(Complex))) return false;
  ComplexSolver once;
  once.factors.assembled = assembled;
  std::vector<Complex> a = scatter(p, vals);
  return solve_complex_system(once, a, rhs, p.n, x);
}

}  // namespace

}  // namespace detail

Result<std::vector<Complex>> solve_complex_dense(std::size_t n, MnaSystem system) {
  using detail::modulus;
  if (n == 0) return std::vector<Complex>{};
  std::vector<Complex> b = system.rhs;
  Complex* a = system.a.data();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    double best = detail::modulus(a[k * n + k]);
    for (std::size_t m = k + 1; m < n; ++m) {
      double mod = detail::modulus(a[m * n + k]);
      if (mod > best) {
        p = m;
        best = mod;
      }
    }
    if (best < 1e-30 || !std::isfinite(best)) return Err(ErrKind::matrix_singular, {});
    if (p != k) {
      for (std::size_t c = 0; c < n; ++c) std::swap(a[k * n + c], a[p * n + c]);
      std::swap(b[k], b[p]);
    }
    Complex r = detail::reciprocal(a[k * n + k]);
    for (std::size_t w = k + 1; w < n; ++w) {
      Complex f = detail::mul(a[w * n + k], r);
      if (detail::modulus(f) == 0) continue;
      for (std::size_t c = k; c < n; ++c)
        a[w * n + c] = a[w * n + c] - detail::mul(f, a[k * n + c]);
      b[w] = b[w] - detail::mul(f, b[k]);
    }
  }
  std::vector<Complex> x(n);
  for (std::size_t l = n; l-- > 0;) {
    Complex s = b[l];
    for (std::size_t c = l + 1; c < n; ++c) s = s - detail::mul(a[l * n + c], x[c]);
    x[l] = detail::mul(s, detail::reciprocal(a[l * n + l]));
    if (!detail::finite(x[l])) return Err(ErrKind::matrix_singular, {});
  }
  return x;
}

}  // namespace vt::sim
