// The short form of the child runner; each backend runs the full description.

#include "platform/platform.hpp"

namespace vantrel {

ChildResult run_child(const std::vector<std::string>& argv, double timeout_s,
                      const std::vector<std::string>* env, std::stop_token stop) {
  ChildSpec req;
  req.argv = argv;
  req.timeout_s = timeout_s;
  req.env = env;
  req.stop = stop;
  return run_child(req);
}

}  // namespace vantrel
