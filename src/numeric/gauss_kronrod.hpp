// Globally adaptive Gauss-Kronrod quadrature of several integrands at once over an interval cut
// into pieces: on each piece the 15-point Kronrod rule with its embedded 7-point Gauss rule as
// the error estimate, the piece of the largest error halved until the errors of all pieces add
// up to the tolerance. The abscissae lie inside each piece, never at its ends (in 32 bits too:
// the nodes of a short piece are kept to the times strictly inside it), so an integrand may jump
// at the cuts it is given (the kinks of its integrand).
#pragma once

#include <span>

#include "numeric/romberg.hpp"
#include "numeric/workspace.hpp"

namespace tavolin::numeric {

// The integrals of `count` integrands (any number: their storage grows in `work`) from
// cuts.front() to cuts.back() (cuts ascending, at least two) into result: done when, for every
// integrand, the errors of the pieces add up to at most eps times the integral (or to 1e-6 of
// the integral of its magnitude, the floor of 32-bit values where its pieces cancel), or when no
// piece can be halved further (`max_pieces` pieces, or pieces too short for distinct 32-bit
// points). Sums in double, rounded once. Returns how many integrands did not reach the tolerance
// (and, when `converged` is given, which). The points of a piece are evaluated in one call. The
// rule of every piece: 15 Kronrod points around 7 of Gauss, or 7 around 3 (for integrals whose
// pieces are smooth and whose tolerance is loose).
enum class KronrodPoints { fifteen, seven };
int gauss_kronrod_multi(MultiIntegrand func, int count, std::span<const float> cuts, float eps,
                        float* result, Workspace& work, bool* converged = nullptr,
                        KronrodPoints points = KronrodPoints::fifteen, int max_pieces = 1024);

}  // namespace tavolin::numeric
