// Standard error of the test process, captured: what is written to file
// descriptor 2 between construction and take() goes to a scratch file
// instead and comes back as lines. One at a time; not for parallel tests of
// one process.
#pragma once

#include <string>
#include <vector>

namespace morvink::testing {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  // Ends the capture and answers the lines written, without their breaks.
  std::vector<std::string> take();

 private:
  void restore();
  int saved_ = -1;
  int fd_ = -1;
};

}  // namespace morvink::testing
