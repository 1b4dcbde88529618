/*
 * Answers ray, box-cast and point queries by testing the scene's colliders one after another, with
 * no spatial index. A query walks the live colliders on the wanted layers, turns each into a
 * simple shape (a box or sphere in 3D, a circle or closed outline in 2D) and hands it to a
 * geometric test for the first contact. Contacts become hit records that refer back to their
 * collider, sorted by distance, and the single-hit casts take the front of that list. The state
 * kept between queries is one trigger flag for 3D and one for 2D. A 3D cast that starts inside a
 * shape misses it, while a 2D ray reports it at distance zero.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "engine/core/runtime.h"
#include "engine/core/scene_object.h"
#include "engine/core/transform.h"
#include "engine/physics/components.h"
#include "engine/render/mesh.h"

namespace engine {

namespace {

// Returned by reference, so that the getter, the setter and the queries all work on the same
// static. Triggers are hit until a caller turns them off.
bool& hitTriggers3D() {
  static bool value = true;
  return value;
}

bool& hitTriggers2D() {
  static bool value = true;
  return value;
}

// An explicit Ignore or Collide wins over the global flag. UseGlobal leaves the switch and reads
// the flag as it stands when the query starts.
bool SeesTriggers(QueryTriggerInteraction query) {
  switch (query) {
    case QueryTriggerInteraction::Ignore:
      return false;
    case QueryTriggerInteraction::Collide:
      return true;
    case QueryTriggerInteraction::UseGlobal:
      break;
  }
  return hitTriggers3D();
}

// The mask is shifted as unsigned so that a negative one, such as -1 for all layers, brings in
// zeros from the left. With mask 8, layer 3 gives 8 >> 3 = 1 and is seen, while layer 2 gives 2,
// whose low bit is 0. The layer must lie in 0..31 for the shift to be defined.
bool InMask(const SceneObject& o, int layerMask) {
  return (static_cast<uint32_t>(layerMask) >> o.layer()) & 1u;
}

// Every collider of kind C that a query with these settings sees, in scene order.
template <class C, class F>
void ForEachCollider(int layerMask, bool seeTriggers, F&& visit) {
  Runtime::Get().ForEachObject([&](SceneObject& o) {
    // Returning true keeps the walk going, so an object that is skipped doesn't end the query.
    if (!o.activeInHierarchy() || !InMask(o, layerMask)) return true;
    for (const Ref<Component>& c : o.components()) {
      auto* collider = dynamic_cast<C*>(c.get());
      // One object may carry several colliders, and each that passes these tests is visited on its
      // own.
      if (!collider || !IsAlive(c) || !collider->enabled) continue;
      if (collider->isTrigger && !seeTriggers) continue;
      visit(*collider);
    }
    return true;
  });
}

// The sort is stable, so hits at equal distance stay in scene order and a single-hit cast resolves
// a tie in favour of the earlier object.
void SortByDistance(auto& hits) {
  std::stable_sort(hits.begin(), hits.end(),
                   [](const auto& a, const auto& b) { return a.distance < b.distance; });
}

// --- 3D shapes ---

// A box in a collider's local space, or a sphere in world space.
struct LocalBox {
  Vector3 center, half;
};
struct WorldSphere {
  Vector3 center;
  float radius;
};

// A box placed in the world: centre, unit axes and half extents along them.
struct Obb {
  Vector3 center;
  std::array<Vector3, 3> axes;
  Vector3 half;

  // Bit k of the corner's index picks the side on axis k: corner 5 (binary 101) takes +half on
  // axes 0 and 2 and -half on axis 1.
  std::array<Vector3, 8> Corners() const {
    std::array<Vector3, 8> out;
    for (int i = 0; i < 8; ++i) {
      Vector3 p = center;
      for (int k = 0; k < 3; ++k) p += axes[k] * (((i >> k) & 1) ? half[k] : -half[k]);
      out[i] = p;
    }
    return out;
  }
  // Clamps the point's offset along each axis to the half extent, so a point inside the box comes
  // back as itself, at distance zero. This needs unit axes at right angles to each other, and half
  // extents that aren't negative, since std::clamp requires its lower bound not to exceed the
  // upper.
  Vector3 ClosestPoint(const Vector3& p) const {
    Vector3 d = p - center, q = center;
    for (int k = 0; k < 3; ++k)
      q += axes[k] * std::clamp(Vector3::Dot(d, axes[k]), -half[k], half[k]);
    return q;
  }
};

// A collapsed transform (a zero scale) has no shape to meet.
bool Degenerate(const Matrix4x4& m) {
  return std::abs(m.determinant()) < 1e-12f;
}

// Gives the local box of a box or mesh collider; an empty result sends the caller on to try a
// sphere. A mesh is met as its bounding box, not triangle by triangle, and a mesh collider without
// a live mesh has no shape. Negative sizes are made positive because the slab and axis tests rely
// on half extents of at least zero.
std::optional<LocalBox> BoxOf(const Collider& c) {
  if (auto* box = dynamic_cast<const BoxCollider*>(&c)) {
    return LocalBox{
        box->center,
        Vector3{std::abs(box->size.x), std::abs(box->size.y), std::abs(box->size.z)} * 0.5f};
  }
  if (auto* mesh = dynamic_cast<const MeshCollider*>(&c)) {
    if (!IsAlive(mesh->sharedMesh)) return std::nullopt;
    const Bounds& b = mesh->sharedMesh->bounds();
    return LocalBox{b.center, b.extents};
  }
  return std::nullopt;
}

std::optional<WorldSphere> SphereOf(const Collider& c) {
  auto* sphere = dynamic_cast<const SphereCollider*>(&c);
  if (!sphere) return std::nullopt;
  const Transform* t = c.transform();
  Vector3 s = t->lossyScale();
  float scale = std::max({std::abs(s.x), std::abs(s.y), std::abs(s.z)});
  return WorldSphere{t->TransformPoint(sphere->center), std::abs(sphere->radius) * scale};
}

Obb WorldBox(const Transform& t, const LocalBox& box) {
  Matrix4x4 m = t.localToWorldMatrix();
  Obb out;
  out.center = m.MultiplyPoint3x4(box.center);
  for (int k = 0; k < 3; ++k) {
    Vector3 unit{};
    unit[k] = 1;
    Vector3 axis = m.MultiplyVector(unit);
    float length = axis.magnitude();
    // An axis scaled to nothing has no direction, so the unscaled one stands in and the division
    // by zero is avoided; its half extent becomes 0.
    out.axes[k] = length > 0 ? axis / length : unit;
    out.half[k] = box.half[k] * length;
  }
  return out;
}

// What a 3D test reports: the distance travelled along the cast direction, the point of contact,
// and a normal that points out of the collider that was hit.
struct Contact {
  float distance;
  Vector3 point, normal;
};

// Slab test in the box's own space, so that rotation and scale are exact; the ray's
// parameter is the same on both sides of an affine map.
std::optional<Contact> RayBox(const Ray& ray, const Transform& t, const LocalBox& box) {
  Matrix4x4 toWorld = t.localToWorldMatrix();
  if (Degenerate(toWorld)) return std::nullopt;
  Matrix4x4 toLocal = toWorld.inverse();
  Vector3 o = toLocal.MultiplyPoint3x4(ray.origin) - box.center;
  Vector3 d = toLocal.MultiplyVector(ray.direction);
  // The ray is inside the box while it is inside all three slabs, so enter keeps the latest entry
  // and exit the earliest exit.
  float enter = -mathf::kInfinity, exit = mathf::kInfinity;
  Vector3 localNormal{};
  for (int k = 0; k < 3; ++k) {
    // A ray parallel to this pair of faces never crosses them. It misses if it runs outside them;
    // otherwise the slab sets no limit, and the division by a near-zero direction is skipped.
    if (std::abs(d[k]) < 1e-12f) {
      if (std::abs(o[k]) > box.half[k]) return std::nullopt;
      continue;
    }
    // With half extent 1, origin -5 and direction 1, the faces are crossed at t = 4 and t = 6. A
    // direction of -1 swaps the order of such a pair, hence the min and max.
    float t1 = (-box.half[k] - o[k]) / d[k], t2 = (box.half[k] - o[k]) / d[k];
    float near = std::min(t1, t2), far = std::max(t1, t2);
    if (near > enter) {
      enter = near;
      localNormal = Vector3{};
      localNormal[k] = d[k] > 0 ? -1.0f : 1.0f;  // the face the ray comes through
    }
    exit = std::min(exit, far);
  }
  // An enter beyond exit means the slabs are never all occupied at once. A negative enter means
  // the ray starts inside the box or has already passed it, and an infinite one means that no axis
  // limited the ray.
  if (enter > exit || enter < 0 || !std::isfinite(enter)) return std::nullopt;
  // Normals go through the inverse transpose to stay normal under non-uniform scale.
  Vector3 normal = toLocal.transpose().MultiplyVector(localNormal).normalized();
  return Contact{enter, ray.GetPoint(enter), normal};
}

// Solves the quadratic for the nearer crossing. The formula leaves out the squared length of the
// direction, so the direction must be a unit vector. From 5 units before the centre of a sphere of
// radius 1, b = -5, c = 25 - 1 = 24 and disc = 1, so t = 5 - 1 = 4.
std::optional<Contact> RaySphere(const Ray& ray, const WorldSphere& s) {
  Vector3 m = ray.origin - s.center;
  float b = Vector3::Dot(m, ray.direction);
  float c = Vector3::Dot(m, m) - s.radius * s.radius;
  if (c < 0 || s.radius <= 0) return std::nullopt;  // starts inside
  if (b > 0) return std::nullopt;                   // points away
  float disc = b * b - c;
  if (disc < 0) return std::nullopt;
  // By this point b <= 0 and c >= 0, so the root can't exceed -b except by rounding, which the
  // clamp absorbs.
  float t = std::max(0.0f, -b - std::sqrt(disc));
  Vector3 point = ray.GetPoint(t);
  return Contact{t, point, (point - s.center).normalized()};
}

// The first contact of box A moving along the unit direction v with box B, by the
// separating axes of two boxes: on each axis the projections overlap during one
// interval of time, and the boxes touch first when the last of those intervals opens.
std::optional<Contact> SweepBoxBox(const Obb& a, const Vector3& v, const Obb& b,
                                   float maxDistance) {
  // Room for three face axes of each box and the nine cross products of their edges. Parallel
  // edges are left out, so only the first count entries are filled.
  std::array<Vector3, 15> axes;
  std::array<int, 15> from;  // 0: a face of A, 1: a face of B, 2: an edge pair
  int count = 0;
  for (int i = 0; i < 3; ++i) axes[count] = a.axes[i], from[count++] = 0;
  for (int j = 0; j < 3; ++j) axes[count] = b.axes[j], from[count++] = 1;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      Vector3 c = Vector3::Cross(a.axes[i], b.axes[j]);
      if (c.sqrMagnitude() < 1e-10f) continue;  // parallel edges add nothing
      axes[count] = c.normalized(), from[count++] = 2;
    }
  }
  float enter = -mathf::kInfinity, exit = mathf::kInfinity;
  int best = -1;
  for (int n = 0; n < count; ++n) {
    const Vector3& l = axes[n];
    // The sum of both boxes' half widths as projected on l. They overlap on this axis while their
    // centres are no further apart than this.
    float radius = 0;
    for (int k = 0; k < 3; ++k) {
      radius += a.half[k] * std::abs(Vector3::Dot(a.axes[k], l));
      radius += b.half[k] * std::abs(Vector3::Dot(b.axes[k], l));
    }
    float gap = Vector3::Dot(b.center - a.center, l);  // gap - t * speed at time t
    float speed = Vector3::Dot(v, l);
    if (std::abs(speed) < 1e-9f) {
      if (std::abs(gap) > radius) return std::nullopt;  // apart on this axis for ever
      continue;
    }
    // Two boxes of half extent 1, with centres 5 apart and closing at speed 1, have radius 2 and
    // overlap on this axis from t = 3 to t = 7.
    float t1 = (gap - radius) / speed, t2 = (gap + radius) / speed;
    float near = std::min(t1, t2), far = std::max(t1, t2);
    // The strict comparison keeps the earlier axis on a tie, so a face axis is preferred to an
    // edge pair that opens at the same time.
    if (near > enter) enter = near, best = n;
    exit = std::min(exit, far);
    if (enter > exit) return std::nullopt;
  }
  // Touching or overlapping at the start is no hit, as for rays that start inside.
  if (best < 0 || enter <= 0 || enter > maxDistance) return std::nullopt;

  const Vector3& l = axes[best];
  // The offset between the centres at the moment of contact. Its sign tells which side of B the
  // cast box is on, and so which way the normal must point.
  float gap = Vector3::Dot(b.center - a.center, l) - enter * Vector3::Dot(v, l);
  Vector3 normal = gap > 0 ? -l : l;  // out of B, towards the cast box
  Obb moved = a;
  moved.center = a.center + v * enter;
  // The touching feature of one box (the average of its vertices on the contact plane),
  // kept on the other box's surface.
  auto feature = [](const Obb& box, const Vector3& toward) {
    auto corners = box.Corners();
    float most = -mathf::kInfinity;
    for (const Vector3& p : corners) most = std::max(most, Vector3::Dot(p, toward));
    // The tolerance grows with the box, so that rounding doesn't split corners that lie on one
    // plane. Four corners then average to the centre of a face, two to the middle of an edge, and
    // one stands for itself.
    float tolerance = 1e-4f * (1 + box.half.magnitude());
    Vector3 sum{};
    int n = 0;
    for (const Vector3& p : corners) {
      if (Vector3::Dot(p, toward) >= most - tolerance) sum += p, ++n;
    }
    // n is at least 1, because the corner that set the maximum passes the test itself.
    return sum / static_cast<float>(n);
  };
  // When a face of A decides the contact, B's touching feature is clamped onto A. For a face of B
  // or an edge pair, A's feature is clamped onto B.
  Vector3 point = from[best] == 0 ? moved.ClosestPoint(feature(b, normal))
                                  : b.ClosestPoint(feature(moved, -normal));
  return Contact{enter, point, normal};
}

// The first contact of box A moving along v with a sphere. The distance from a point
// to a moving box is convex in time, so its minimum is found by golden section and the
// first time it reaches the radius by bisection before that.
std::optional<Contact> SweepBoxSphere(const Obb& a, const Vector3& v, const WorldSphere& s,
                                      float maxDistance) {
  // Moving the sphere's centre backwards past a still box gives the same distances as moving the
  // box forwards, and saves rebuilding the box for each t.
  auto distanceAt = [&](double t) {
    Vector3 p = s.center - v * static_cast<float>(t);  // the sphere, seen from the box
    return static_cast<double>((a.ClosestPoint(p) - p).magnitude());
  };
  double r = s.radius;
  // Touching or overlapping at the start is no hit, as in the box sweep. It also establishes that
  // t = 0 lies outside the radius, which the bisection below depends on.
  if (distanceAt(0) <= r) return std::nullopt;
  // Past the box centre's closest approach the distance only grows.
  double reach = std::max(0.0f, Vector3::Dot(s.center - a.center, v)) + a.half.magnitude() + r + 1;
  // The reach keeps the interval finite when maxDistance is infinite.
  double lo = 0, hi = std::min<double>(maxDistance, reach);
  const double golden = 0.5 * (std::sqrt(5.0) - 1);
  // Each round keeps about 0.618 of the interval. On equal distances the later part is dropped,
  // which is sound for a convex function because a minimum lies between the two probes or at them.
  for (int i = 0; i < 100; ++i) {
    double m1 = hi - golden * (hi - lo), m2 = lo + golden * (hi - lo);
    if (distanceAt(m1) <= distanceAt(m2))
      hi = m2;
    else
      lo = m1;
  }
  double closest = 0.5 * (lo + hi);
  if (distanceAt(closest) > r) return std::nullopt;
  // From here on, lo is a time outside the radius and hi a time at or within it. The distance only
  // falls between them, so halving closes in on the first touch.
  lo = 0, hi = closest;
  for (int i = 0; i < 100; ++i) {
    double mid = 0.5 * (lo + hi);
    (distanceAt(mid) > r ? lo : hi) = mid;
  }
  float t = static_cast<float>(hi);
  Obb moved = a;
  moved.center = a.center + v * t;
  // Points from the sphere's centre to the nearest point of the box, so it leads out of the
  // collider towards the cast box, as in the other tests.
  Vector3 normal = (moved.ClosestPoint(s.center) - s.center).normalized();
  return Contact{t, s.center + normal * s.radius, normal};
}

RaycastHit HitOf(const Contact& c, Collider& collider) {
  return RaycastHit{c.point, c.normal, c.distance, RefOf(&collider)};
}

// --- 2D shapes ---

float Cross(const Vector2& a, const Vector2& b) {
  return a.x * b.y - a.y * b.x;
}

// A shape in world space: either a circle, for which the outline stays empty, or an outline whose
// last point joins back to its first.
struct Shape2D {
  bool circle = false;
  Vector2 center{};
  float radius = 0;
  std::vector<Vector2> outline;
};

// The local point is taken at z = 0 and the world z is dropped, so a collider turned in 3D is met
// as its projection on the XY plane.
Vector2 Place(const Transform& t, const Vector2& local) {
  return t.TransformPoint(Vector3{local.x, local.y, 0}).xy();
}

// Builds the world shape afresh for each query, so it follows the transform's current pose.
// Corners go through the transform one by one and take its rotation and scale; a circle stays
// round and takes the larger of the x and y scales. A polygon of fewer than three points, or
// another collider type, gives no shape.
std::optional<Shape2D> ShapeOf(const Collider2D& c) {
  const Transform& t = *c.transform();
  Shape2D shape;
  if (auto* circle = dynamic_cast<const CircleCollider2D*>(&c)) {
    Vector3 s = t.lossyScale();
    shape.circle = true;
    shape.center = Place(t, c.offset);
    shape.radius = std::abs(circle->radius) * std::max(std::abs(s.x), std::abs(s.y));
    return shape;
  }
  if (auto* box = dynamic_cast<const BoxCollider2D*>(&c)) {
    Vector2 h = box->size * 0.5f;
    // The corners run around the box, since neighbours in the outline are joined by edges; any
    // other order would cross the outline over itself.
    for (Vector2 corner :
         {Vector2{-h.x, -h.y}, Vector2{h.x, -h.y}, Vector2{h.x, h.y}, Vector2{-h.x, h.y}})
      shape.outline.push_back(Place(t, c.offset + corner));
    return shape;
  }
  if (auto* polygon = dynamic_cast<const PolygonCollider2D*>(&c)) {
    if (polygon->points.size() < 3) return std::nullopt;
    for (const Vector2& p : polygon->points) shape.outline.push_back(Place(t, c.offset + p));
    return shape;
  }
  return std::nullopt;
}

// The cross product tests whether p is on the line, and u whether it lies between the ends. u is
// scaled by the squared length: for a = (0,0), b = (2,0) and p = (1,0) the cross product is 0 and
// u = 2, within 0..4.
bool OnSegment(const Vector2& p, const Vector2& a, const Vector2& b) {
  Vector2 ab = b - a, ap = p - a;
  float length2 = Vector2::Dot(ab, ab);
  float tolerance = 1e-6f * std::max(1.0f, length2);
  if (std::abs(Cross(ab, ap)) > tolerance) return false;
  float u = Vector2::Dot(ap, ab);
  return u >= -tolerance && u <= length2 + tolerance;
}

// Even-odd rule, so that outlines that cross themselves work as drawn; edges count.
bool Contains(const Shape2D& s, const Vector2& p) {
  if (s.circle) return (p - s.center).sqrMagnitude() <= s.radius * s.radius;
  bool inside = false;
  const auto& v = s.outline;
  // j trails i by one and starts at the last point, which brings in the closing edge. The outline
  // must not be empty, or v.size() - 1 would wrap around.
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    if (OnSegment(p, v[j], v[i])) return true;
    // Comparing strictly on both ends counts a corner at exactly p's height for one side only, so
    // it isn't crossed twice. It also lets only edges with differing heights reach the division.
    if ((v[i].y > p.y) != (v[j].y > p.y) &&
        p.x < (v[j].x - v[i].x) * (p.y - v[i].y) / (v[j].y - v[i].y) + v[i].x)
      inside = !inside;
  }
  return inside;
}

struct Contact2D {
  float distance;
  Vector2 point, normal;
};

// Finds the nearest contact of a ray with a unit direction. An origin inside the shape or on its
// edge counts as a hit at distance 0, with the normal facing back along the ray.
std::optional<Contact2D> RayShape(const Vector2& o, const Vector2& d, const Shape2D& s) {
  if (Contains(s, o)) return Contact2D{0, o, -d};
  std::optional<Contact2D> best;
  if (s.circle) {
    Vector2 m = o - s.center;
    float b = Vector2::Dot(m, d), c = Vector2::Dot(m, m) - s.radius * s.radius;
    float disc = b * b - c;
    if (b > 0 || disc < 0) return std::nullopt;
    float t = -b - std::sqrt(disc);
    Vector2 point = o + d * t;
    return Contact2D{t, point, (point - s.center).normalized()};
  }
  const auto& v = s.outline;
  for (std::size_t i = 0, j = v.size() - 1; i < v.size(); j = i++) {
    Vector2 e = v[i] - v[j];
    float denom = Cross(d, e);
    if (std::abs(denom) < 1e-12f) continue;  // parallel: the neighbouring edges meet it
    Vector2 w = v[j] - o;
    // t is the distance along the ray and u the position along the edge, from 0 to 1. For a ray
    // from (0,0) along (1,0) and an edge from (3,-1) to (3,1), denom = 2, t = 6 / 2 = 3 and u = 1
    // / 2, the middle of the edge.
    float t = Cross(w, e) / denom, u = Cross(w, d) / denom;
    if (t < 0 || u < 0 || u > 1 || (best && t >= best->distance)) continue;
    Vector2 normal = Vector2{e.y, -e.x}.normalized();
    // Turned to face the ray, so the outline may wind either way round.
    if (Vector2::Dot(normal, d) > 0) normal = -normal;
    best = Contact2D{t, o + d * t, normal};
  }
  return best;
}

}  // namespace

KRODU_DEFINE_TYPE(Physics2D, "Engine.Physics2D")

Transform* RaycastHit::transform() const {
  // A hit may outlive its collider, so a destroyed one yields null.
  return IsAlive(collider) ? collider->transform() : nullptr;
}

Transform* RaycastHit2D::transform() const {
  return IsAlive(collider) ? collider->transform() : nullptr;
}

bool Physics::queriesHitTriggers() {
  return hitTriggers3D();
}

void Physics::set_queriesHitTriggers(bool hit) {
  hitTriggers3D() = hit;
}

std::vector<RaycastHit> Physics::RaycastAll(const Ray& ray, float maxDistance, int layerMask,
                                            QueryTriggerInteraction query) {
  std::vector<RaycastHit> hits;
  // Written as a negation so that NaN is turned away along with negative distances.
  if (ray.direction.sqrMagnitude() == 0 || !(maxDistance >= 0)) return hits;
  ForEachCollider<Collider>(layerMask, SeesTriggers(query), [&](Collider& c) {
    std::optional<Contact> contact;
    if (auto box = BoxOf(c))
      contact = RayBox(ray, *c.transform(), *box);
    else if (auto sphere = SphereOf(c))
      contact = RaySphere(ray, *sphere);
    // The tests for rays know no limit, so it is applied here; a hit at exactly maxDistance
    // counts.
    if (contact && contact->distance <= maxDistance) hits.push_back(HitOf(*contact, c));
  });
  SortByDistance(hits);
  return hits;
}

bool Physics::Raycast(const Ray& ray, RaycastHit& hitInfo, float maxDistance, int layerMask,
                      QueryTriggerInteraction query) {
  std::vector<RaycastHit> hits = RaycastAll(ray, maxDistance, layerMask, query);
  // A miss resets hitInfo, so values from an earlier query don't linger in it.
  hitInfo = hits.empty() ? RaycastHit{} : hits.front();
  return !hits.empty();
}

bool Physics::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit& hitInfo,
                      float maxDistance, int layerMask, QueryTriggerInteraction query) {
  return Raycast(Ray(origin, direction), hitInfo, maxDistance, layerMask, query);
}

std::vector<RaycastHit> Physics::BoxCastAll(const Vector3& center, const Vector3& halfExtents,
                                            const Vector3& direction, const Quaternion& orientation,
                                            float maxDistance, int layerMask,
                                            QueryTriggerInteraction query) {
  std::vector<RaycastHit> hits;
  // With a unit direction, sweep times equal distances and can be compared with maxDistance
  // directly.
  Vector3 v = direction.normalized();
  if (v.sqrMagnitude() == 0 || !(maxDistance >= 0)) return hits;
  Obb cast;
  cast.center = center;
  Quaternion q = orientation.normalized();
  cast.axes = {q * Vector3::right(), q * Vector3::up(), q * Vector3::forward()};
  // Negative half extents would give the clamp in ClosestPoint a lower bound above its upper one.
  cast.half = {std::abs(halfExtents.x), std::abs(halfExtents.y), std::abs(halfExtents.z)};
  ForEachCollider<Collider>(layerMask, SeesTriggers(query), [&](Collider& c) {
    std::optional<Contact> contact;
    if (auto box = BoxOf(c)) {
      if (!Degenerate(c.transform()->localToWorldMatrix()))
        contact = SweepBoxBox(cast, v, WorldBox(*c.transform(), *box), maxDistance);
    } else if (auto sphere = SphereOf(c)) {
      contact = SweepBoxSphere(cast, v, *sphere, maxDistance);
    }
    // No distance check is needed here, as both sweeps already stop at maxDistance.
    if (contact) hits.push_back(HitOf(*contact, c));
  });
  SortByDistance(hits);
  return hits;
}

bool Physics::BoxCast(const Vector3& center, const Vector3& halfExtents, const Vector3& direction,
                      RaycastHit& hitInfo, const Quaternion& orientation, float maxDistance,
                      int layerMask, QueryTriggerInteraction query) {
  std::vector<RaycastHit> hits =
      BoxCastAll(center, halfExtents, direction, orientation, maxDistance, layerMask, query);
  hitInfo = hits.empty() ? RaycastHit{} : hits.front();
  return !hits.empty();
}

bool Physics2D::queriesHitTriggers() {
  return hitTriggers2D();
}

void Physics2D::set_queriesHitTriggers(bool hit) {
  hitTriggers2D() = hit;
}

std::vector<RaycastHit2D> Physics2D::RaycastAll(const Vector2& origin, const Vector2& direction,
                                                float distance, int layerMask) {
  std::vector<RaycastHit2D> hits;
  Vector2 d = direction.normalized();
  if (d.sqrMagnitude() == 0 || !(distance >= 0)) return hits;
  ForEachCollider<Collider2D>(layerMask, hitTriggers2D(), [&](Collider2D& c) {
    auto shape = ShapeOf(c);
    if (!shape) return;
    auto contact = RayShape(origin, d, *shape);
    if (!contact || contact->distance > distance) return;
    // The share of the ray used up: a hit at 2.5 on a ray of length 10 gives 0.25. An infinite or
    // zero length has no meaningful share and gives 0.
    float fraction = std::isfinite(distance) && distance > 0 ? contact->distance / distance : 0;
    hits.push_back(
        RaycastHit2D{contact->point, contact->normal, contact->distance, fraction, RefOf(&c)});
  });
  SortByDistance(hits);
  return hits;
}

RaycastHit2D Physics2D::Raycast(const Vector2& origin, const Vector2& direction, float distance,
                                int layerMask) {
  std::vector<RaycastHit2D> hits = RaycastAll(origin, direction, distance, layerMask);
  return hits.empty() ? RaycastHit2D{} : hits.front();
}

Ref<Collider2D> Physics2D::OverlapPoint(const Vector2& point, int layerMask) {
  Ref<Collider2D> found;
  ForEachCollider<Collider2D>(layerMask, hitTriggers2D(), [&](Collider2D& c) {
    // The first match in scene order is kept. The walk itself runs on, but later colliders return
    // here before their shape is built.
    if (found) return;
    auto shape = ShapeOf(c);
    if (shape && Contains(*shape, point)) found = RefOf(&c);
  });
  return found;
}

}  // namespace engine

KRODU_DEFINE_VALUE_KIND(engine::Ray, "Engine.Ray")
KRODU_DEFINE_VALUE_KIND(engine::QueryTriggerInteraction, "Engine.QueryTriggerInteraction")
KRODU_DEFINE_VALUE_KIND(engine::RaycastHit, "Engine.RaycastHit")
KRODU_DEFINE_VALUE_KIND(engine::RaycastHit2D, "Engine.RaycastHit2D")
