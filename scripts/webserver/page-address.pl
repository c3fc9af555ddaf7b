# perl page-address.pl HOSTNAME: prints the address that the page's URLs
# carry, the first IPv4 address under which the host name resolves, asked
# as the library asks (getaddrinfo with no flags). getent asks with
# AI_ADDRCONFIG and so finds nothing where the only interface is loopback.
# Uses only perl-base, which every Debian system has.
use strict;
use Socket qw(getaddrinfo getnameinfo AF_INET SOCK_STREAM NI_NUMERICHOST NIx_NOSERV);

my ($err, @found) = getaddrinfo($ARGV[0], "", { family => AF_INET, socktype => SOCK_STREAM });
exit 1 if $err || !@found;
my ($nerr, $ip) = getnameinfo($found[0]{addr}, NI_NUMERICHOST, NIx_NOSERV);
exit 1 if $nerr;
print "$ip\n";
