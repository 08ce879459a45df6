// Boost.URL compiled header-only for the Windows cross build.
#include <boost/url/src.hpp>
