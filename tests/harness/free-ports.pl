#!/usr/bin/perl
# Prints COUNT ports free for both TCP and UDP on 127.0.0.1, then the first of
# BLOCK consecutive free UDP ports, on one line. Candidates are drawn at random
# below the kernel's ephemeral range, so outgoing connections do not take them
# between this check and the server's bind.
use strict;
use warnings;
use Socket qw(PF_INET SOCK_STREAM SOCK_DGRAM SOL_SOCKET SO_REUSEADDR inet_aton pack_sockaddr_in);

my ($count, $block) = @ARGV;
die "usage: free-ports.pl COUNT BLOCK\n" unless defined $block && $count =~ /^\d+$/ && $block =~ /^\d+$/;

my ($eph_lo, $eph_hi) = (32768, 60999);
if (open my $fh, '<', '/proc/sys/net/ipv4/ip_local_port_range') {
    ($eph_lo, $eph_hi) = split ' ', scalar <$fh>;
}
my ($lo, $hi) = $eph_lo > 12000 ? (10000, $eph_lo - 1) : ($eph_hi + 1, 65000);
die "no port range outside the ephemeral ports ($eph_lo-$eph_hi)\n" if $hi - $lo < 1000;

my $loopback = inet_aton('127.0.0.1');
my %taken;

sub bindable {
    my ($port, $type) = @_;
    socket(my $s, PF_INET, $type, 0) or die "socket: $!\n";
    # The server binds with SO_REUSEADDR too, so a port in TIME_WAIT counts as free.
    setsockopt($s, SOL_SOCKET, SO_REUSEADDR, 1) if $type == SOCK_STREAM;
    my $ok = bind($s, pack_sockaddr_in($port, $loopback));
    close $s;
    return $ok;
}

sub free_port {
    my ($port) = @_;
    return !$taken{$port} && bindable($port, SOCK_STREAM) && bindable($port, SOCK_DGRAM);
}

my @ports;
for (my $tries = 0; @ports < $count; ++$tries) {
    die "no free ports found\n" if $tries > 5000;
    my $p = $lo + int(rand($hi - $lo + 1));
    next unless free_port($p);
    $taken{$p} = 1;
    push @ports, $p;
}

my $first;
for (my $tries = 0; !defined $first; ++$tries) {
    die "no block of $block free UDP ports found\n" if $tries > 5000;
    my $p = $lo + int(rand($hi - $lo - $block));
    my $all = 1;
    for my $q ($p .. $p + $block - 1) {
        if ($taken{$q} || !bindable($q, SOCK_DGRAM)) { $all = 0; last; }
    }
    $first = $p if $all;
}

print join(' ', @ports, $first), "\n";
