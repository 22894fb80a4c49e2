"""The FTP clients of Node (the npm package ftp), PHP, Ruby and Perl in their
default settings (passive mode): a listing, a download resumed onto a partial
copy (REST, then PASV, then RETR for npm ftp), an upload, a rename, a
directory made and removed; every file byte-exact."""
import json
import os
import unittest

from clients_common import PASSWORD, ClientTest, needs, node_modules, read
from test_transfer import write

HERE = os.path.dirname(os.path.abspath(__file__))
PARTIAL = 1000003     # the bytes of big.bin the client already has

PHP = r"""
[$_, $host, $port, $user, $password, $dir, $local] = $argv;
$c = ftp_connect($host, (int)$port, 30) or exit(2);
ftp_login($c, $user, $password) or exit(3);
ftp_pasv($c, true) or exit(4);
ftp_chdir($c, $dir) or exit(5);
$list = ftp_nlist($c, "."); sort($list);
$fp = fopen("$local/big.bin", "a");
ftp_fget($c, $fp, "big.bin", FTP_BINARY, filesize("$local/big.bin")) or exit(6);
fclose($fp);
ftp_put($c, "up.bin", "$local/up.bin", FTP_BINARY) or exit(7);
ftp_rename($c, "up.bin", "moved.bin") or exit(8);
ftp_mkdir($c, "made") or exit(9);
ftp_rmdir($c, "made") or exit(10);
$size = ftp_size($c, "moved.bin");
$after = ftp_nlist($c, "."); sort($after);
ftp_close($c);
echo json_encode(["list" => $list, "size" => $size, "after" => $after]), "\n";
"""

RUBY = r"""
require "net/ftp"
require "json"
host, port, user, password, dir, local = ARGV
ftp = Net::FTP.new
ftp.connect(host, port.to_i)
ftp.login(user, password)
ftp.chdir(dir)
list = ftp.nlst.sort
ftp.resume = true   # continues big.bin from the size of the local copy
ftp.getbinaryfile("big.bin", File.join(local, "big.bin"))
ftp.resume = false
ftp.putbinaryfile(File.join(local, "up.bin"), "up.bin")
ftp.rename("up.bin", "moved.bin")
ftp.mkdir("made")
ftp.rmdir("made")
size = ftp.size("moved.bin")
after = ftp.nlst.sort
ftp.quit
puts JSON.generate({"list" => list, "size" => size, "after" => after})
"""

PERL = r"""
use strict;
use Net::FTP;
use JSON::PP;
my ($host, $port, $user, $password, $dir, $local) = @ARGV;
my $f = Net::FTP->new($host, Port => $port, Passive => 1, Timeout => 30) or die "connect: $@";
$f->login($user, $password) or die $f->message;
$f->binary;
$f->cwd($dir) or die $f->message;
my @list = sort $f->ls;
$f->get("big.bin", "$local/big.bin", -s "$local/big.bin") or die $f->message;
$f->put("$local/up.bin", "up.bin") or die $f->message;
$f->rename("up.bin", "moved.bin") or die $f->message;
$f->mkdir("made") or die $f->message;
$f->rmdir("made") or die $f->message;
my $size = $f->size("moved.bin");
my @after = sort $f->ls;
$f->quit;
# The names are bytes (UTF-8 as they came): printed as they are.
print JSON::PP->new->latin1->encode({list => \@list, size => $size + 0, after => \@after}), "\n";
"""


class ScriptClients(ClientTest):
    def session(self, user, command, env=None):
        """Runs one client session against a fresh directory; checks every
        file and returns what the client printed."""
        name = "script %s %s" % (os.path.basename(command[0]), user)
        remote = self.remote_dir(user, name)
        big = os.urandom(3 << 20)
        up = os.urandom(70001)
        write(os.path.join(remote, "big.bin"), big)
        write(os.path.join(remote, "other \u00e9.txt"), b"x")
        local = self.scratch(name)
        os.mkdir(local)
        write(os.path.join(local, "big.bin"), big[:PARTIAL])
        write(os.path.join(local, "up.bin"), up)
        shown = "/" + name if user == "alice" else remote
        r = self.run_client(command + ["127.0.0.1", str(self.server.port), user, PASSWORD,
                                       shown, local], env=env)
        self.assertEqual(read(os.path.join(local, "big.bin")), big)   # resumed, not appended whole
        self.assertEqual(read(os.path.join(remote, "moved.bin")), up)
        self.assertEqual(sorted(os.listdir(remote)), ["big.bin", "moved.bin", "other \u00e9.txt"])
        return json.loads(r.stdout.decode())

    def check_names(self, out):
        self.assertEqual(out["list"], ["big.bin", "other \u00e9.txt"])
        self.assertEqual(out["after"], ["big.bin", "moved.bin", "other \u00e9.txt"])
        self.assertEqual(out["size"], 70001)

    @needs("php")
    def test_php(self):
        for user in ["bob", "alice"]:
            with self.subTest(user=user):
                self.check_names(self.session(user, ["php", "-r", PHP, "--"]))

    @needs("ruby")
    def test_ruby(self):
        for user in ["bob", "alice"]:
            with self.subTest(user=user):
                self.check_names(self.session(user, ["ruby", "-e", RUBY, "--"]))

    @needs("perl")
    def test_perl(self):
        for user in ["bob", "alice"]:
            with self.subTest(user=user):
                self.check_names(self.session(user, ["perl", "-e", PERL, "--"]))

    def test_npm_ftp(self):
        env = dict(os.environ, NODE_PATH=node_modules("ftp"))
        for user in ["bob", "alice"]:
            with self.subTest(user=user):
                out = self.session(user, ["node", os.path.join(HERE, "node_ftp_client.js")], env)
                self.assertEqual(out["resumedAt"], PARTIAL)
                self.assertEqual([e[0] for e in out["list"]], ["big.bin", "other \u00e9.txt"])
                self.assertEqual(out["after"], ["big.bin", "moved.bin", "other \u00e9.txt"])


if __name__ == "__main__":
    unittest.main()
