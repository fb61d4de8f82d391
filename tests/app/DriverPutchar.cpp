// The driver's putchar. On the host it is built under the name
// VostrelPutchar, leaving the C library's putchar to the host program.
extern "C" int VostrelPutchar(int iChar);

namespace vostrel::test {
int driverPutchar(int iChar) { return VostrelPutchar(iChar); }
}  // namespace vostrel::test
