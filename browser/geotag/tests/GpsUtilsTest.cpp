// Geodesy: Vincenty's inverse method against GeodSolve (Karney's method,
// good to nanometres) on a committed table of pairs that is regenerated and
// compared where GeodSolve is installed, the round limit near the antipode,
// NaN input, and a double-precision model of the same steps.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <cmath>
#include <random>

#include "U_GpsUtils.h"

namespace {

// One line of the table: two points and the two azimuths in degrees, then the distance in metres.
// Azi2 is the direction at the second point.
struct TPair {
  double Lat1, Lon1, Lat2, Lon2, Azi1, Azi2, S12;
};

// A missing file gives an empty list, which the caller's check on the number of pairs turns into a
// failure. inputs may be null; otherwise its entry i belongs to pair i.
QList<TPair> ReadTable(QStringList *inputs) {
  QFile f(QStringLiteral(GEODESY_TABLE));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QList<TPair> pairs;
  for (const QByteArray &line : f.readAll().split('\n')) {
    const QList<QByteArray> v = line.simplified().split(' ');
    // Lines without exactly seven fields are passed over, such as the empty text after the last
    // line break.
    if (v.size() != 7) continue;
    pairs.append({v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble(), v[4].toDouble(),
                  v[5].toDouble(), v[6].toDouble()});
    // The table's own digits are kept as text, so GeodSolve gets exactly what was written and not
    // a number formatted anew.
    if (inputs) inputs->append(QString::fromLatin1(v[0] + ' ' + v[1] + ' ' + v[2] + ' ' + v[3]));
  }
  return pairs;
}

// The angle between two azimuths in degrees, whatever their ranges.
double AzimuthGap(double a, double b) {
  // 359.9999 and 0.0001 differ by 359.9998, which becomes 0.0002. -90 and 270 differ by a full
  // turn, which fmod makes 0, so the two usual azimuth ranges can be mixed.
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

bool HaveGeodSolve() {
  QProcess p;
  p.start(QStringLiteral("GeodSolve"), {QStringLiteral("--version")});
  // waitForFinished is also false when the program could not be started, so a missing tool simply
  // gives false.
  return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Solves the inverse problem for one pair per line and returns one answer line per pair: both
// azimuths, then the distance. A tool that does not finish in time gives an empty list.
QStringList GeodSolve(const QStringList &inputs) {
  QProcess p;
  p.start(QStringLiteral("GeodSolve"), {QStringLiteral("-i"), QStringLiteral("-p"), QStringLiteral("9")});
  p.write(inputs.join(QLatin1Char('\n')).toLatin1() + '\n');
  // The tool reads until its input ends, so without this it would wait for more and never finish.
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) return {};
  return QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TLaLoDegPoint P(double lat, double lon) {
  return {lat, lon};
}

// The same steps in double, as a check on what the extended precision buys.
struct TDoubleModel {
  // The distance is in metres and the azimuths in degrees. atan2 gives them from -180 to 180, so
  // compare them with AzimuthGap and not by subtraction.
  double Distance = 0, Initial = 0, Final = 0;
  void Calculate(double lat1, double lon1, double lat2, double lon2) {
    const double f = 0.00335281066474, b = 6356752.3142, e2 = 0.00673949674227, rad = M_PI / 180;
    // The difference is not brought into -180 to 180: from 170 to -170 it is -340 degrees. That
    // does no harm, as lambda is used only through its sine and cosine and in the difference of
    // two rounds.
    const double L = (lon2 - lon1) * rad;
    // Reduced latitudes, which carry the points from the ellipsoid onto the auxiliary sphere.
    const double u1 = std::atan((1 - f) * std::tan(lat1 * rad)),
                 u2 = std::atan((1 - f) * std::tan(lat2 * rad));
    const double cu1 = std::cos(u1) + 1e-15, su1 = std::sin(u1) + 1e-15, cu2 = std::cos(u2),
                 su2 = std::sin(u2);
    double lambda = L, prev, ss, cs, sigma, ca2, c2m;
    int iter = 0;
    do {
      ++iter;
      prev = lambda;
      ss = std::hypot(cu2 * std::sin(lambda), cu1 * su2 - su1 * cu2 * std::cos(lambda));
      cs = su1 * su2 + cu1 * cu2 * std::cos(lambda);
      sigma = std::atan2(ss, cs);
      const double sa = cu1 * cu2 * std::sin(lambda) / ss;
      // The squared cosine of the azimuth at the equator. The product loses fewer digits than 1 -
      // sa * sa when sa is close to 1.
      ca2 = (1 + sa) * (1 - sa);
      // On a line along the equator ca2 is 0 and the quotient would be 0 / 0, so the term is set
      // to 0.
      c2m = std::fabs(ca2) >= 1e-50 ? cs - 2 * su1 * su2 / ca2 : 0;
      const double C = f / 16 * ca2 * (4 + f * (4 - 3 * ca2));
      // The loop ends when lambda moves by no more than 1e-12 radians, about 6 micrometres on the
      // ground, or after 100 rounds for pairs that do not settle.
      lambda = L + (1 - C) * f * sa * (sigma + C * ss * (c2m + C * cs * (2 * c2m * c2m - 1)));
    } while (iter < 100 && std::fabs(lambda - prev) > 1e-12);
    const double u = ca2 * e2;
    const double A = 1 + u / 16384 * (4096 + u * (-768 + u * (320 - 175 * u)));
    const double B = u / 1024 * (256 + u * (-128 + u * (74 - 47 * u)));
    const double ds =
        B * ss *
        (c2m + B / 4 * (cs * (2 * c2m * c2m - 1) - B / 6 * c2m * (4 * ss * ss - 3) * (4 * c2m * c2m - 3)));
    // ds corrects the arc sigma on the sphere for the flattening, and b times A turns the result
    // into metres.
    Distance = b * A * (sigma - ds);
    Initial = std::atan2(cu2 * std::sin(lambda), cu1 * su2 - su1 * cu2 * std::cos(lambda)) / rad;
    Final = std::atan2(cu1 * std::sin(lambda), cu1 * su2 * std::cos(lambda) - su1 * cu2) / rad;
  }
};

}  // namespace

TEST(GpsUtils, AgreesWithGeodSolveOnTheCommittedTable) {
  QStringList inputs;
  const QList<TPair> pairs = ReadTable(&inputs);
  // Guards against a missing or shortened table, with which the loop below would check little or
  // nothing.
  ASSERT_GE(pairs.size(), 1000);
  TGpsUtils g;
  int converged = 0;
  double worstDistance = 0, worstAzimuth = 0;
  for (const TPair &p : pairs) {
    g.Calculate(P(p.Lat1, p.Lon1), P(p.Lat2, p.Lon2));
    // Pairs without convergence are not measured, but the count after the loop limits how many
    // there may be.
    if (!g.Converged()) continue;
    ++converged;
    const double dd = std::fabs(double(g.Distance()) - p.S12);
    const double da = std::max(AzimuthGap(double(g.InitialBearing()), p.Azi1),
                               AzimuthGap(double(g.FinalBearing()), p.Azi2));
    worstDistance = std::max(worstDistance, dd);
    worstAzimuth = std::max(worstAzimuth, da);
    // Half a millimetre for the distance, and a millionth of a degree for the worse of the two
    // azimuths.
    EXPECT_LE(dd, 0.5e-3) << p.Lat1 << " " << p.Lon1 << " -> " << p.Lat2 << " " << p.Lon2;
    EXPECT_LE(da, 1e-6) << p.Lat1 << " " << p.Lon1 << " -> " << p.Lat2 << " " << p.Lon2;
    // Bearings lie from 0 up to but not including 360, while the table may hold negative azimuths.
    EXPECT_GE(g.InitialBearing(), 0);
    EXPECT_LT(g.InitialBearing(), 360);
    EXPECT_GE(g.FinalBearing(), 0);
    EXPECT_LT(g.FinalBearing(), 360);
  }
  // Only near-antipodal pairs may fail to converge.
  EXPECT_GE(converged, pairs.size() - 10);
  std::printf("%d of %d pairs converged; worst distance %.3g m, worst azimuth %.3g deg\n", converged,
              int(pairs.size()), worstDistance, worstAzimuth);
}

TEST(GpsUtils, TheCommittedTableIsWhatGeodSolveSays) {
  if (!HaveGeodSolve()) GTEST_SKIP() << "GeodSolve (geographiclib-tools) is not installed";
  QStringList inputs;
  const QList<TPair> pairs = ReadTable(&inputs);
  const QStringList answers = GeodSolve(inputs);
  // Answers and pairs are matched by position, so a lost line would shift every comparison after
  // it.
  ASSERT_EQ(answers.size(), pairs.size());
  for (int i = 0; i < pairs.size(); ++i) {
    const QStringList v = answers[i].simplified().split(QLatin1Char(' '));
    ASSERT_EQ(v.size(), 3) << answers[i].toStdString();
    // Compared directly and not through AzimuthGap, so the table has to keep the azimuth range
    // that GeodSolve prints.
    EXPECT_NEAR(v[0].toDouble(), pairs[i].Azi1, 1e-9) << i;
    EXPECT_NEAR(v[1].toDouble(), pairs[i].Azi2, 1e-9) << i;
    EXPECT_NEAR(v[2].toDouble(), pairs[i].S12, 1e-6) << i;
  }
}

TEST(GpsUtils, EdgeCases) {
  TGpsUtils g;
  // One degree along the equator: east at both ends.
  g.Calculate(P(0, 0), P(0, 1));
  // One degree of a circle with the equatorial radius of 6378137 m: 6378137 * pi / 180 =
  // 111319.491.
  EXPECT_NEAR(double(g.Distance()), 111319.491, 1e-3);
  EXPECT_NEAR(double(g.InitialBearing()), 90, 1e-9);
  EXPECT_NEAR(double(g.FinalBearing()), 90, 1e-9);
  EXPECT_TRUE(g.Converged());
  const TBearingData b = g.Bearing(P(0, 0), P(45, 0));
  EXPECT_NEAR(double(b.Bearing), 0, 1e-9);
  EXPECT_NEAR(double(b.Distance), 4984944.378, 1e-3);

  // Equal points: distance 0, the bearings of the last pair kept.
  g.Calculate(P(10, 20), P(11, 21));
  // Another pair is calculated first, so that there are bearings to keep which differ from 0.
  const long double initial = g.InitialBearing(), final = g.FinalBearing();
  g.Calculate(P(48.85, 2.35), P(48.85, 2.35));
  EXPECT_EQ(g.Distance(), 0);
  EXPECT_EQ(g.InitialBearing(), initial);
  EXPECT_EQ(g.FinalBearing(), final);

  // Half the equator: lambda never settles; the round limit ends it.
  g.Calculate(P(0, 0), P(0, 180));
  EXPECT_LE(g.Iterations(), 100);
  EXPECT_TRUE(std::isfinite(double(g.Distance())));

  // NaN anywhere: nothing changes and Converged is false.
  g.Calculate(P(10, 20), P(11, 21));
  const long double distance = g.Distance(), before = g.InitialBearing();
  // NaN as a latitude, as a longitude and everywhere, and then an infinite latitude, which must be
  // treated in the same way.
  for (const auto &[a, b2] : {std::pair{P(NAN, 0), P(1, 1)}, std::pair{P(0, 0), P(1, NAN)},
                              std::pair{P(NAN, NAN), P(NAN, NAN)}, std::pair{P(INFINITY, 0), P(1, 1)}}) {
    g.Calculate(a, b2);
    // Exact equality is meant: the old result stays untouched and is not computed again.
    EXPECT_EQ(g.Distance(), distance);
    EXPECT_EQ(g.InitialBearing(), before);
    EXPECT_FALSE(g.Converged());
  }
}

TEST(GpsUtils, NearAntipodalPairsSayTheyDidNotConverge) {
  struct TCase {
    double lat1, lon1, lat2, lon2;
  };
  const TCase cases[] = {
      {-30, 0, 30, 179.9}, {0, 0, 0.5, 179.7}, {-10, 0, 10.1, 179.8}, {20, 0, -20.2, 179.5}};
  // GeodSolve's distance for the first.
  const double geodSolve = 20003008.421509411;
  TGpsUtils g;
  g.Calculate(P(-30, 0), P(30, 179.9));
  EXPECT_FALSE(g.Converged());
  // All 100 rounds were used, so it was the round limit that ended the calculation.
  EXPECT_EQ(g.Iterations(), 100);
  // The values of the last round are kept: tens of kilometres short.
  EXPECT_GT(geodSolve - double(g.Distance()), 10000.0);
  EXPECT_TRUE(std::isfinite(double(g.Distance())));
  // A converged call afterwards clears the flag.
  g.Calculate(P(0, 0), P(0, 1));
  EXPECT_TRUE(g.Converged());
  // The checks above work without the tool. With it, each case must be either right to half a
  // millimetre or marked as not converged.
  if (HaveGeodSolve()) {
    for (const TCase &c : cases) {
      const QStringList a =
          GeodSolve({QStringLiteral("%1 %2 %3 %4").arg(c.lat1).arg(c.lon1).arg(c.lat2).arg(c.lon2)});
      ASSERT_EQ(a.size(), 1);
      // The third field of the answer is the distance; value(2) gives an empty text, and so 0, if
      // it is missing.
      const double s12 = a[0].simplified().split(QLatin1Char(' ')).value(2).toDouble();
      g.Calculate(P(c.lat1, c.lon1), P(c.lat2, c.lon2));
      // Either it converged and is right, or it says it did not.
      if (g.Converged())
        EXPECT_NEAR(double(g.Distance()), s12, 0.5e-3) << c.lat1 << " " << c.lon2;
      else
        EXPECT_GT(std::fabs(double(g.Distance()) - s12), 0.5e-3) << c.lat1 << " " << c.lon2;
    }
  }
}

TEST(GpsUtils, ADoubleModelStaysClose) {
  // A fixed seed gives the same pairs in each run, so a failure can be repeated.
  std::mt19937_64 rng(27);
  std::uniform_real_distribution<double> u(-1, 1);
  TGpsUtils g;
  TDoubleModel m;
  int compared = 0;
  for (int i = 0; i < 20000; ++i) {
    // The arcsine spreads the points evenly over the sphere's surface: 0.5 becomes 30 degrees, and
    // a quarter of the points lie north of that. Evenly spread latitudes would crowd the poles.
    const double lat1 = std::asin(u(rng)) * 180 / M_PI, lat2 = std::asin(u(rng)) * 180 / M_PI;
    const double lon1 = 180 * u(rng), lon2 = 180 * u(rng);
    g.Calculate(P(lat1, lon1), P(lat2, lon2));
    if (!g.Converged()) continue;
    m.Calculate(lat1, lon1, lat2, lon2);
    ++compared;
    // The first pair beyond 0.15 mm ends the test, so a systematic error does not print thousands
    // of lines.
    ASSERT_LE(std::fabs(m.Distance - double(g.Distance())), 0.15e-3)
        << lat1 << " " << lon1 << " " << lat2 << " " << lon2;
    ASSERT_LE(AzimuthGap(m.Initial, double(g.InitialBearing())), 4e-7);
    ASSERT_LE(AzimuthGap(m.Final, double(g.FinalBearing())), 4e-7);
  }
  // Fewer than 100 of the 20000 pairs may be skipped, so the comparison cannot pass by leaving
  // most of them out.
  EXPECT_GT(compared, 19900);
}
