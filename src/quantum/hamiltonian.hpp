// The XY Hamiltonian of n qubits,
//     H = −Σ_q ω_q Z_q − Σ_{i<j} K_ij (X_i X_j + Y_i Y_j),
// in the computational basis (where it is real), as a dense row-major
// matrix or as COO triplets. Elements come from index arithmetic on basis
// indices: the diagonal from the Z signs of m's bits, and −2·K_ij at
// (m, m XOR (2^i + 2^j)) whenever bits i and j of m differ. Only the strict
// upper triangle of K is read, and a coupling below 1e-15 in magnitude
// contributes nothing.
//
// The couplings are read from K once, into a list that both sizes and
// fills the result: K may live in memory that another process rewrites
// while a matrix is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oqe::hamiltonian {

/// One kept coupling K_ij, i < j.
struct Coupling {
    std::size_t mask;  // 2^i + 2^j
    unsigned i, j;
    double k;
};

/// The pairs i < j of the n × n row-major k_flat with |K_ij| ≥ 1e-15, in
/// pair order (i ascending, then j); each element is read once.
std::vector<Coupling> xy_couplings(std::span<const double> k_flat, unsigned n);

/// Entries of the COO form for P kept couplings: 2^n + P·2^(n−1), n < 64.
/// False when the count does not fit in size_t.
bool sparse_xy_entry_count(std::size_t couplings, unsigned n, std::size_t& entries) noexcept;

/// Writes the 2^n × 2^n matrix into h, row-major, element (r, c) at
/// r·2^n + c: the diagonal −Σ_q z_q(m)·ω_q summed from +0.0 over q
/// ascending, then per row each coupling's −(K + K) subtracted from the
/// flipped column in coupling order. h holds 4^n values, all +0.0 on
/// entry; omega holds n values, n < 32.
void build_xy_hamiltonian_dense(std::span<const Coupling> couplings,
                                std::span<const double> omega, unsigned n, std::span<double> h);

/// Fills rows, cols and vals, each of exactly sparse_xy_entry_count
/// entries (Panic otherwise, before anything is written): all 2^n diagonal
/// entries in basis order, then the flip-flop entries K·(−2) by coupling
/// and within a coupling by ascending row.
void build_sparse_xy_hamiltonian(std::span<const Coupling> couplings,
                                 std::span<const double> omega, unsigned n,
                                 std::span<std::int64_t> rows, std::span<std::int64_t> cols,
                                 std::span<double> vals);

}  // namespace oqe::hamiltonian
