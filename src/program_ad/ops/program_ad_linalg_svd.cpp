// Singular values; see program_ad_linalg_svd.hpp.
#include "program_ad/ops/program_ad_linalg_svd.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/errors.hpp"
#include "core/validation.hpp"
#include "program_ad/ir/labels.hpp"
#include "program_ad/ops/matrix_shape_field.hpp"

namespace oqe::program_ad::program_ad_linalg_svd {

namespace {

// The decomposition costs about sweeps·m²·max(R, C) operations; a document
// may not ask for more than this per effect (m² · max(R, C)).
constexpr std::uint64_t decomposition_bound = std::uint64_t{1} << 24;
constexpr int max_sweeps = 64;

}  // namespace

Expected<Decomposition> jacobi_svd(std::uint64_t index, std::span<const double> a, std::uint64_t rows,
                                   std::uint64_t cols, ReplayBudget& budget) {
    // Work on the tall orientation: W = A (R ≥ C) or Aᵀ, columns rotated in
    // place, V accumulating the rotations.
    const bool transposed = rows < cols;
    const std::size_t r = transposed ? cols : rows, c = transposed ? rows : cols;
    // r·c is the operand count and c² ≤ r·c, so none of these overflow.
    const std::uint64_t rc = r * c, c2 = c * c;
    // The charge and the hold both come before w, v and the output buffers are allocated, so a
    // refused budget allocates nothing for this matrix. The hold sits in `held` until the function
    // returns.
    if (Status refused = budget.charge(index, 5 * rc + 5 * c2 + 66 * c)) return unexpected(std::move(*refused));
    auto held = budget.hold_scoped(index, 2 * rc + 2 * c2 + 2 * c);
    if (!held) return std::move(held).failure();
    // A sweep's three sums over each pair of columns before it, each
    // rotation (both columns of W and of V) before it is applied.
    const std::uint64_t sums_work = saturating_product({c * (c - 1) / 2, 3 * r}), rotation_work = 4 * (r + c);
    // Columns of W are contiguous, so wp and wq below are plain pointers into w. For rows = 3 and
    // cols = 2, a[i*2+j] lands at w[j*3+i]. For rows = 2 and cols = 3 (transposed, r = 3),
    // a[i*3+j] lands at w[i*3+j], so row i of A becomes column i of W.
    std::vector<double> w(r * c);  // column-major: column j at w[j*r]
    for (std::size_t i = 0; i < rows; ++i)
        for (std::size_t j = 0; j < cols; ++j) {
            const double v = a[i * cols + j];
            if (transposed) w[i * r + j] = v;  // Aᵀ: row j, column i
            else w[j * r + i] = v;
        }
    // V starts as the identity and takes the same column rotations as W, so W = (A or Aᵀ)·V holds
    // after every rotation. The columns of V are then the right-side vectors.
    std::vector<double> v(c * c, 0.0);  // column-major
    for (std::size_t j = 0; j < c; ++j) v[j * c + j] = 1.0;

    // This is 2⁻⁵², the double machine epsilon. A pair counts as orthogonal once |γ| ≤ eps·√(αβ).
    const double eps = 0x1.0p-52;
    for (int sweep = 0; sweep < max_sweeps; ++sweep) {
        // Each sweep is charged before its sums are taken, so a refusal can stop the decomposition
        // partway, and the partial result is dropped.
        if (Status refused = budget.charge(index, sums_work)) return unexpected(std::move(*refused));
        bool rotated = false;
        for (std::size_t p = 0; p + 1 < c; ++p) {
            for (std::size_t q = p + 1; q < c; ++q) {
                double* wp = &w[p * r];
                double* wq = &w[q * r];
                double alpha = 0.0, beta = 0.0, gamma = 0.0;
                for (std::size_t i = 0; i < r; ++i) {
                    alpha += wp[i] * wp[i];
                    beta += wq[i] * wq[i];
                    gamma += wp[i] * wq[i];
                }
                // A zero column gives γ = 0 and is skipped. A diagonal matrix has every γ = 0, so
                // its first sweep rotates nothing and the loop ends at once.
                if (gamma == 0.0 || std::fabs(gamma) <= eps * std::sqrt(alpha * beta)) continue;
                if (Status refused = budget.charge(index, rotation_work)) return unexpected(std::move(*refused));
                rotated = true;
                // t is the smaller-magnitude root of t² + 2ζt − 1 = 0, so |t| ≤ 1 and the rotation
                // angle is at most 45°. In exact arithmetic columns p and q come out orthogonal.
                // For α = β = 1 and γ = 0.5, ζ = 0, copysign gives t = 1, and cs = sn = 1/√2.
                const double zeta = (beta - alpha) / (2.0 * gamma);
                const double t = std::copysign(1.0, zeta) / (std::fabs(zeta) + std::sqrt(1.0 + zeta * zeta));
                const double cs = 1.0 / std::sqrt(1.0 + t * t), sn = cs * t;
                for (std::size_t i = 0; i < r; ++i) {
                    const double x = wp[i], y = wq[i];
                    wp[i] = cs * x - sn * y;
                    wq[i] = sn * x + cs * y;
                }
                double* vp = &v[p * c];
                double* vq = &v[q * c];
                for (std::size_t i = 0; i < c; ++i) {
                    const double x = vp[i], y = vq[i];
                    vp[i] = cs * x - sn * y;
                    vq[i] = sn * x + cs * y;
                }
            }
        }
        // A sweep with no rotation means every pair was already orthogonal. After max_sweeps the
        // loop stops regardless, and σ is read from W as it stands.
        if (!rotated) break;
    }

    std::vector<double> sigma(c);
    for (std::size_t j = 0; j < c; ++j) {
        double s = 0.0;
        // σ_j is the Euclidean norm of column j of W.
        for (std::size_t i = 0; i < r; ++i) s += w[j * r + i] * w[j * r + i];
        sigma[j] = std::sqrt(s);
    }
    std::vector<std::size_t> order(c);
    std::iota(order.begin(), order.end(), 0);
    // Sorting is by descending σ, and the stable sort keeps equal values in column order, so the
    // output is deterministic.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) { return sigma[x] > sigma[y]; });

    // W's columns are σ_j·u_j (tall side), V's columns v_j; for Aᵀ the roles
    // of the two sides swap.
    Decomposition d;
    d.singular_values.resize(c);
    std::vector<double> tall(r * c), narrow(c * c);  // tall: r×c row-major, narrow: c×c, column k = vector k
    for (std::size_t k = 0; k < c; ++k) {
        const std::size_t j = order[k];
        d.singular_values[k] = sigma[j];
        // Dividing by σ normalises each column to a unit left vector. A zero σ writes a zero
        // column instead of dividing by zero.
        for (std::size_t i = 0; i < r; ++i) tall[i * c + k] = sigma[j] > 0.0 ? w[j * r + i] / sigma[j] : 0.0;
        for (std::size_t i = 0; i < c; ++i) narrow[i * c + k] = v[j * c + i];
    }
    // Untransposed, tall holds U (R×m) and the columns of narrow are transposed into the rows of
    // Vᵀ. For Aᵀ, Aᵀ = WΣ-side times Vᵀ gives A = V·Σ·Wᵀ, so narrow supplies the left vectors and
    // the tall columns become the rows of the right side.
    if (!transposed) {
        d.left_vectors = std::move(tall);  // R×m
        d.right_vectors.resize(c * c);     // m×C: row k is v_k
        for (std::size_t k = 0; k < c; ++k)
            for (std::size_t i = 0; i < c; ++i) d.right_vectors[k * c + i] = narrow[i * c + k];
    } else {
        d.left_vectors = std::move(narrow);  // R×m with R = c
        d.right_vectors.resize(c * r);       // m×C with C = r: row k is the tall column k
        for (std::size_t k = 0; k < c; ++k)
            for (std::size_t i = 0; i < r; ++i) d.right_vectors[k * r + i] = tall[i * c + k];
    }
    return d;
}

// Because s never drops below 1, the thresholds are absolute for small spectra. For σ = {3, 2}, s
// = 3, so each σ must exceed 3e-12 and the pair must differ by more than 3e-10. A zero σ fails the
// first test.
Status validate_singular_values(std::uint64_t index, std::span<const double> sv) {
    double s = 1.0;
    for (double x : sv) s = std::max(s, std::fabs(x));
    for (double x : sv)
        if (x <= 1e-12 * s) return format("effect {} svdvals gradient requires positive singular values", index);
    for (std::size_t k = 0; k < sv.size(); ++k)
        for (std::size_t l = k + 1; l < sv.size(); ++l)
            if (std::fabs(sv[k] - sv[l]) <= 1e-10 * s)
                return format("effect {} svdvals gradient requires distinct singular values", index);
    return std::nullopt;
}

// For "linalg:svdvals:2x3:1": R = 2, C = 3, m = 2, and the output index 1 selects the smaller of
// the two singular values.
Expected<SvdvalsMetadata> parse_svdvals(std::uint64_t index, std::string_view label, std::span<const double> values,
                                        ReplayBudget& budget) {
    auto fail = [index](std::string_view what) { return unexpected(format("effect {} svdvals {}", index, what)); };
    const auto fields = split_fields(label);
    if (fields.size() != 4 || fields[0] != "linalg" || fields[1] != "svdvals")
        return fail("operation metadata is malformed");
    auto shape = read_matrix_shape_field(fields[2], fail);
    if (!shape) return std::move(shape).failure();
    const std::optional<std::uint64_t> rows = shape->rows, cols = shape->cols;
    if (*rows == 0 || *cols == 0) return fail("shape metadata must be positive");
    auto out = parse_unsigned_field(fields[3]);
    if (!out) return fail("output index metadata is malformed");
    const std::uint64_t R = *rows, C = *cols, m = std::min(R, C);
    // The output index must be below m. A 2×3 matrix accepts only 0 or 1.
    if (*out >= m) return fail("output index is outside the singular-value spectrum");
    std::uint64_t count;
    // The product is checked for overflow before it is compared with the operand count.
    if (__builtin_mul_overflow(R, C, &count)) return fail("shape size overflows");
    if (values.size() != count)
        return unexpected(format("effect {} svdvals requires {} flattened matrix operands", index, count));
    if (!validation::all_finite(values)) return fail("inputs must be finite");
    // m ≤ 2^32 here, since R·C fits and equals an operand count.
    const std::uint64_t big = std::max(R, C);
    std::uint64_t work;
    // The bound accepts equality, so 256×256 (2²⁴) passes while 300×300 (2.7·10⁷) is refused.
    if (__builtin_mul_overflow(m * m, big, &work) || work > decomposition_bound)
        return unexpected(format("effect {} svdvals {}x{} matrix exceeds the replay's decomposition bound "
                                 "(min(R, C)² · max(R, C) at most {})",
                                 index, R, C, decomposition_bound));

    // This hold covers the three result vectors. It moves into the returned metadata, so it lasts
    // as long as the metadata does, separate from the workspace hold inside jacobi_svd.
    auto held = budget.hold_scoped(index, m + R * m + m * C);
    if (!held) return std::move(held).failure();
    auto decomposition = jacobi_svd(index, values, R, C, budget);
    if (!decomposition) return std::move(decomposition).failure();
    Decomposition& d = *decomposition;
    if (d.singular_values.size() != m) return fail("decomposition returned an unexpected spectrum size");
    if (!validation::all_finite(d.singular_values)) return fail("output must be finite");
    // A spectrum without a gradient is refused here even on the forward path. The 2×2 identity has
    // σ = {1, 1} and fails the distinctness test, and diag(3, 0) fails the positivity test.
    if (Status s = validate_singular_values(index, d.singular_values)) return unexpected(std::move(*s));
    if (d.left_vectors.empty()) return fail("decomposition did not return left vectors");
    if (d.right_vectors.empty()) return fail("decomposition did not return right vectors");
    if (d.left_vectors.size() != R * m || d.right_vectors.size() != m * C)
        return fail("decomposition returned incompatible vector shapes");
    if (!validation::all_finite(d.left_vectors) || !validation::all_finite(d.right_vectors))
        return fail("singular vectors must be finite");
    return SvdvalsMetadata{std::move(d.singular_values), std::move(d.left_vectors), std::move(d.right_vectors),
                           R, C, *out, std::move(*held)};
}

Expected<double> svdvals_output_value(std::uint64_t index, std::string_view label, std::span<const double> values,
                                      ReplayBudget& budget) {
    auto meta = parse_svdvals(index, label, values, budget);
    if (!meta) return std::move(meta).failure();
    // Each call reads the label and runs the whole decomposition again.
    return meta->singular_values[meta->output_index];
}

}  // namespace oqe::program_ad::program_ad_linalg_svd
