// The Windows UxPlay build's engine (scripts/windows-uxplay/engine.mjs): its
// cache keys, build order, DLL closure and layouts on small fixtures, and
// the real stage.sh, objdump, flock and dpkg-source on fixture recipes,
// PE files and source packages made here.
//
//   node --test tests/scripts/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  BuildError, TRIPLE, buildStage, bundleKey, bundleLayout, checkRecipes, dependencyClosure, describe,
  dllClosure, dscFiles, dscName, importsOf, indexStageDlls, isWindowsDll, lockFile, pruneCandidates,
  stageKeys, stageOrder,
} from '../../scripts/windows-uxplay/engine.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const engine = path.join(root, 'scripts/windows-uxplay/engine.mjs');

function scratch(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'uxplay-engine-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// A described build from { name: { depends, sources, ... } }, every source
// pinned as a Debian package unless the pins say otherwise.
function build(spec, { debian, thirdParty = {} } = {}) {
  const recipes = new Map();
  const pinned = new Map();
  for (const [name, fields] of Object.entries(spec)) {
    const recipe = {
      name, file: `${name}.sh`, sources: [name], depends: [], inputs: [], plugins: [], programs: [],
      licenses: [{ name, files: ['COPYING'] }], hasBuild: true, hasUnpack: false, ...fields,
    };
    recipes.set(name, recipe);
    for (const source of recipe.sources) if (!(source in thirdParty)) pinned.set(source, `${source}=1.0-1`);
  }
  for (const [source, pin] of Object.entries(debian ?? {})) pinned.set(source, pin);
  const pins = {
    suite: 'bookworm', meson: '1.0.1', uxplayVersion: '1.0', debian: pinned,
    thirdParty: new Map(Object.entries(thirdParty).map(([name, sha256]) => [name, { file: `third_party/${name}.tar.gz`, sha256 }])),
  };
  return { pins, recipes };
}

test('build order and each library\'s dependency closure', () => {
  const cases = [
    {
      label: 'a chain',
      spec: { c: { depends: ['b'] }, b: { depends: ['a'] }, a: {} },
      order: ['a', 'b', 'c'],
      closure: { c: ['a', 'b'], b: ['a'], a: [] },
    },
    {
      label: 'a diamond: the shared base once, before both sides',
      spec: { top: { depends: ['left', 'right'] }, left: { depends: ['base'] }, right: { depends: ['base'] }, base: {} },
      order: ['base', 'left', 'right', 'top'],
      closure: { top: ['base', 'left', 'right'] },
    },
    {
      label: 'the closure keeps the order the recipe names its dependencies in',
      spec: {
        uxplay: { depends: ['gst', 'openssl', 'plist'] }, gst: { depends: ['glib'] }, glib: { depends: ['zlib', 'ffi'] },
        zlib: {}, ffi: {}, openssl: {}, plist: {},
      },
      closure: { uxplay: ['zlib', 'ffi', 'glib', 'gst', 'openssl', 'plist'] },
    },
  ];
  for (const { label, spec, order, closure } of cases) {
    const { recipes } = build(spec);
    const built = stageOrder(recipes);
    if (order) assert.deepEqual(built, order, label);
    for (const [name, recipe] of recipes) {
      for (const dep of recipe.depends) assert.ok(built.indexOf(dep) < built.indexOf(name), `${label}: ${dep} before ${name}`);
    }
    for (const [name, expected] of Object.entries(closure)) assert.deepEqual(dependencyClosure(recipes, name), expected, label);
  }
});

test('a dependency without a recipe and a cycle stop the build, naming them', () => {
  const cases = [
    [{ glib: { depends: ['zlb'] } }, /glib .*depends on zlb, which has no recipe/],
    [{ a: { depends: ['b'] }, b: { depends: ['c'] }, c: { depends: ['a'] } }, /depend on each other: a -> b -> c -> a/],
    [{ a: { depends: ['a'] } }, /depend on each other: a -> a/],
  ];
  for (const [spec, message] of cases) {
    assert.throws(() => stageOrder(build(spec).recipes), (error) => error instanceof BuildError && message.test(error.message));
    assert.throws(() => checkRecipes(build({ ...spec, app: { programs: ['app.exe'] } })), message);
  }
});

// Four libraries: gst on glib on zlib, and openssl alone.
function keyInputs() {
  const described = build(
    { zlib: {}, glib: { sources: ['glib2.0', 'proxy-libintl'], depends: ['zlib'] }, gst: { depends: ['glib'] }, openssl: {} },
    { thirdParty: { 'proxy-libintl': 'a'.repeat(64) } },
  );
  const of = new Map([...described.recipes.keys()].map((name) => [name, { recipe: `${name} recipe`, patches: [], inputs: [] }]));
  return { described, files: { helpers: 'helpers', toolchain: 'gcc 12', of } };
}

test('a library\'s key changes with what decides it and with its dependencies\' keys, and only then', () => {
  const cases = [
    ['nothing', () => {}, []],
    ['zlib\'s pinned version', ({ described }) => described.pins.debian.set('zlib', 'zlib=1.0-2'), ['zlib', 'glib', 'gst']],
    ['glib\'s third-party source', ({ described }) => { described.pins.thirdParty.get('proxy-libintl').sha256 = 'b'.repeat(64); }, ['glib', 'gst']],
    ['glib\'s recipe', ({ files }) => { files.of.get('glib').recipe = 'changed'; }, ['glib', 'gst']],
    ['a patch for openssl', ({ files }) => { files.of.get('openssl').patches = [['windows/uxplay/patches/openssl/fix.patch', 'x']]; }, ['openssl']],
    ['a file gst reads', ({ files }) => { files.of.get('gst').inputs = [['third_party/gst/series', 'y']]; }, ['gst']],
    ['a new dependency of openssl', ({ described }) => { described.recipes.get('openssl').depends = ['zlib']; }, ['openssl']],
    ['the shared helpers', ({ files }) => { files.helpers = 'changed'; }, ['zlib', 'glib', 'gst', 'openssl']],
    ['the toolchain', ({ files }) => { files.toolchain = 'gcc 13'; }, ['zlib', 'glib', 'gst', 'openssl']],
  ];
  const base = keyInputs();
  const before = stageKeys(base.described, base.files);
  for (const key of before.values()) assert.match(key, /^[0-9a-f]{16}$/);
  for (const [label, change, changed] of cases) {
    const inputs = keyInputs();
    change(inputs);
    const after = stageKeys(inputs.described, inputs.files);
    const differ = [...before.keys()].filter((name) => before.get(name) !== after.get(name));
    assert.deepEqual(differ.sort(), [...changed].sort(), label);
  }
});

test('the finished bundle\'s key covers every build file, the toolchain and the libraries', () => {
  const base = {
    buildFiles: [['scripts/windows-uxplay/engine.mjs', 'h1'], ['windows/uxplay/versions.env', 'h2']],
    toolchain: 'gcc 12',
    stages: new Map([['zlib', 'k1'], ['glib', 'k2']]),
  };
  const key = bundleKey(base);
  assert.match(key, /^[0-9a-f]{20}$/);
  const cases = [
    ['a build file\'s content', { buildFiles: [['scripts/windows-uxplay/engine.mjs', 'h9'], base.buildFiles[1]] }],
    ['a build file added', { buildFiles: [...base.buildFiles, ['windows/uxplay/patches/glib/a.patch', 'h3']] }],
    ['a file renamed', { buildFiles: [['scripts/windows-uxplay/other.mjs', 'h1'], base.buildFiles[1]] }],
    ['the toolchain', { toolchain: 'gcc 13' }],
    ['a library\'s key', { stages: new Map([['zlib', 'k1'], ['glib', 'k3']]) }],
  ];
  for (const [label, change] of cases) assert.notEqual(bundleKey({ ...base, ...change }), key, label);
  assert.equal(bundleKey({ ...base, stages: new Map([['glib', 'k2'], ['zlib', 'k1']]) }), key, 'the libraries in another order');
});

test('the DLL closure takes what the programs and plugins need from the stages, and nothing else', () => {
  const stage = (list) => indexStageDlls(list.map(([stageName, name, imports]) => ({ stage: stageName, name, imports })));
  const glib = [
    ['glib', 'libglib-2.0-0.dll', ['KERNEL32.dll', 'msvcrt.dll', 'WS2_32.dll']],
    ['glib', 'libgobject-2.0-0.dll', ['libglib-2.0-0.dll', 'KERNEL32.dll']],
    ['glib', 'libgthread-2.0-0.dll', ['libglib-2.0-0.dll']],
  ];
  const cases = [
    {
      label: 'through the imports of imports; the unused DLL stays out',
      roots: [['uxplay.exe', ['libgobject-2.0-0.dll', 'KERNEL32.dll']]],
      stages: glib,
      dlls: ['libglib-2.0-0.dll', 'libgobject-2.0-0.dll'],
    },
    {
      label: 'each DLL once, whatever imports it and in a loop',
      roots: [['uxplay.exe', ['liba.dll']], ['lib/gstreamer-1.0/libgstrtp.dll', ['liba.dll', 'libb.dll']]],
      stages: [['x', 'liba.dll', ['libb.dll']], ['y', 'libb.dll', ['liba.dll']]],
      dlls: ['liba.dll', 'libb.dll'],
    },
    {
      label: 'names without regard to case, copied under the stage\'s own',
      roots: [['uxplay.exe', ['LIBGLIB-2.0-0.DLL']]],
      stages: glib,
      dlls: ['libglib-2.0-0.dll'],
    },
    {
      label: 'Windows\' own DLLs stay out',
      roots: [['uxplay.exe', ['ADVAPI32.dll', 'IPHLPAPI.DLL', 'bcrypt.dll', 'DSOUND.dll', 'api-ms-win-crt-runtime-l1-1-0.dll']]],
      stages: glib,
      dlls: [],
    },
    {
      label: 'the compiler\'s runtime DLLs are a fault (they are linked in)',
      roots: [['uxplay.exe', ['libgobject-2.0-0.dll']]],
      stages: [['glib', 'libgobject-2.0-0.dll', ['libwinpthread-1.dll', 'libgcc_s_seh-1.dll']]],
      dlls: ['libgobject-2.0-0.dll'],
      problems: [/libgobject-2\.0-0\.dll needs libwinpthread-1\.dll/, /libgobject-2\.0-0\.dll needs libgcc_s_seh-1\.dll/],
    },
    {
      label: 'so is any other DLL no stage built',
      roots: [['lib/gstreamer-1.0/libgstlibav.dll', ['avcodec-59.dll']]],
      stages: glib,
      dlls: [],
      problems: [/libgstlibav\.dll needs avcodec-59\.dll, which no stage built/],
    },
  ];
  for (const { label, roots, stages, dlls, problems = [] } of cases) {
    const result = dllClosure(roots.map(([file, imports]) => ({ file, imports })), stage(stages));
    assert.deepEqual(result.dlls.map((dll) => dll.name), dlls, label);
    assert.equal(result.problems.length, problems.length, `${label}: ${result.problems.join('; ')}`);
    problems.forEach((pattern, i) => assert.match(result.problems[i], pattern, label));
  }
  assert.throws(() => stage([['glib', 'libz.dll', []], ['zlib', 'LIBZ.DLL', []]]), /LIBZ\.DLL is built by both glib and zlib/);
  assert.equal(isWindowsDll('libkernel32.dll'), false);
  assert.equal(isWindowsDll('kernel32'), false);
});

test('the DLL closure over real PE files, their imports read by objdump', (t) => {
  const dir = scratch(t);
  const gcc = `${TRIPLE}-gcc-posix`;
  const cc = (...args) => execFileSync(gcc, ['-O1', ...args], { cwd: dir, stdio: 'pipe' });
  write(path.join(dir, 'base.c'), '__declspec(dllexport) int base(void) { return 1; }\n');
  write(path.join(dir, 'mid.c'), 'int base(void);\n__declspec(dllexport) int mid(void) { return base() + 1; }\n');
  write(path.join(dir, 'unused.c'), 'int base(void);\n__declspec(dllexport) int unused(void) { return base(); }\n');
  write(path.join(dir, 'net.c'), '#include <winsock2.h>\n__declspec(dllexport) int net(void) { return WSACleanup(); }\n');
  write(path.join(dir, 'prog.c'), 'int mid(void);\nint main(void) { return mid(); }\n');
  write(path.join(dir, 'plugin.c'), 'int net(void);\n__declspec(dllexport) int plugin(void) { return net(); }\n');
  fs.mkdirSync(path.join(dir, 'one/bin'), { recursive: true });
  fs.mkdirSync(path.join(dir, 'two/bin'), { recursive: true });
  cc('-shared', '-o', 'one/bin/libbase-1.dll', 'base.c');
  cc('-shared', '-o', 'two/bin/libmid-1.dll', 'mid.c', 'one/bin/libbase-1.dll');
  cc('-shared', '-o', 'two/bin/libunused-1.dll', 'unused.c', 'one/bin/libbase-1.dll');
  cc('-shared', '-o', 'one/bin/libnet-1.dll', 'net.c', '-lws2_32');
  cc('-o', 'prog.exe', 'prog.c', 'two/bin/libmid-1.dll');
  cc('-shared', '-o', 'libgstplugin.dll', 'plugin.c', 'one/bin/libnet-1.dll');

  assert.deepEqual(importsOf(path.join(dir, 'two/bin/libmid-1.dll')).filter((dll) => dll.startsWith('lib')), ['libbase-1.dll']);
  const stageDlls = indexStageDlls(['one', 'two'].flatMap((stage) => fs.readdirSync(path.join(dir, stage, 'bin'))
    .map((name) => ({ stage, name, imports: importsOf(path.join(dir, stage, 'bin', name)) }))));
  const roots = ['prog.exe', 'libgstplugin.dll'].map((file) => ({ file, imports: importsOf(path.join(dir, file)) }));
  const { dlls, problems } = dllClosure(roots, stageDlls);
  assert.deepEqual(problems, []);
  assert.deepEqual(dlls.map((dll) => `${dll.stage}/${dll.name}`), ['one/libbase-1.dll', 'two/libmid-1.dll', 'one/libnet-1.dll']);
});

test('the bundle\'s layout: programs and DLLs at the top, plugins in lib/gstreamer-1.0, licences in licenses', () => {
  const { recipes } = build({
    gst_good: { plugins: ['rtp'] },
    uxplay: { programs: ['uxplay.exe'] },
    glib: {},
  });
  const prefixOf = new Map([...recipes.keys()].map((name) => [name, `/stages/${name}-0`]));
  const layout = bundleLayout({
    recipes, prefixOf,
    dlls: [{ stage: 'glib', name: 'libglib-2.0-0.dll' }],
    licenseFiles: new Map([['glib', ['glib.txt', 'proxy-libintl.txt']], ['uxplay', ['uxplay.txt']]]),
  });
  const places = Object.fromEntries(layout.map(({ from, to }) => [to, from]));
  assert.deepEqual(places, {
    'uxplay.exe': '/stages/uxplay-0/bin/uxplay.exe',
    'lib/gstreamer-1.0/libgstrtp.dll': '/stages/gst_good-0/lib/gstreamer-1.0/libgstrtp.dll',
    'libglib-2.0-0.dll': '/stages/glib-0/bin/libglib-2.0-0.dll',
    'licenses/glib.txt': '/stages/glib-0/licenses/glib.txt',
    'licenses/proxy-libintl.txt': '/stages/glib-0/licenses/proxy-libintl.txt',
    'licenses/uxplay.txt': '/stages/uxplay-0/licenses/uxplay.txt',
    'licenses/mingw-w64.txt': '/usr/share/doc/mingw-w64-x86-64-dev/copyright',
    'licenses/gcc-runtime.txt': '/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright',
  });
  assert.throws(() => bundleLayout({
    recipes, prefixOf, dlls: [],
    licenseFiles: new Map([['glib', ['COMMON.txt']], ['uxplay', ['common.txt']]]),
  }), /both \/stages\/glib-0\/licenses\/COMMON\.txt and \/stages\/uxplay-0\/licenses\/common\.txt would be licenses\/common\.txt/);
});

test('faulty recipes are refused, every fault named at once', () => {
  const app = { programs: ['app.exe'] };
  const cases = [
    [{ app: { ...app, sources: ['nothing-pinned'] } }, [/app .*source nothing-pinned is pinned neither/], { debian: {} }],
    [{ app: { ...app, hasBuild: false } }, [/app .*defines no build function/]],
    [{ app: { ...app, sources: ['tarball'] } }, [/app .*needs an unpack function/], { thirdParty: { tarball: 'c'.repeat(64) } }],
    [{ app: { ...app, sources: ['one', 'two'] } }, [/app .*needs an unpack function/]],
    [{ app: { ...app, sources: [] } }, [/app .*names no source/]],
    [{ app: { ...app, licenses: [{ name: '', files: [] }] } }, [/app .*a licence is not "NAME: FILE\.\.\."/]],
    [{ app: { ...app, licenses: [] } }, [/app .*keeps no licence/]],
    [{ app, lib: { licenses: [{ name: 'app', files: ['COPYING'] }] } }, [/both write licenses\/app\.txt/]],
    [{ app: { ...app, plugins: ['rtp'] }, lib: { plugins: ['rtp'] } }, [/both give the rtp plugin/]],
    [{ lib: {} }, [/no recipe gives a program/]],
    [{ app: { ...app, depends: ['gone'], hasBuild: false } }, [/depends on gone, which has no recipe/, /defines no build function/]],
  ];
  for (const [spec, messages, pins] of cases) {
    const described = build(spec, pins);
    if (pins?.debian) described.pins.debian.clear();
    assert.throws(() => checkRecipes(described), (error) => {
      assert.ok(error instanceof BuildError);
      for (const message of messages) assert.match(error.message, message);
      return true;
    });
  }
  assert.doesNotThrow(() => checkRecipes(build({ app, lib: {} })));
});

// A repository with the pins and the recipes given, for stage.sh.
function fixtureRepo(dir, { debianSources = 'hello=1:1.0', recipes }) {
  const repo = path.join(dir, 'repo');
  write(path.join(repo, 'windows/uxplay/versions.env'), `DEBIAN_SUITE=bookworm
DEBIAN_SOURCES=(${debianSources})
UXPLAY_VERSION=1.0
UXPLAY_TARBALL=third_party/demo/demo-1.0.tar.gz
GST_LIBAV_VERSION=1.0
GST_LIBAV_TARBALL=third_party/demo/demo-1.0.tar.gz
PROXY_LIBINTL_TARBALL=third_party/demo/demo-1.0.tar.gz
DNS_SD_HEADER=third_party/demo/demo-1.0.tar.gz
THIRD_PARTY=("demo $UXPLAY_TARBALL ${'d'.repeat(64)}")
MESON_VERSION=1.0.1
`);
  for (const [name, text] of Object.entries(recipes)) write(path.join(repo, `windows/uxplay/recipes/${name}.sh`), text);
  return repo;
}

test('stage.sh describes the pins and the recipes', (t) => {
  const repo = fixtureRepo(scratch(t), {
    recipes: {
      demo: `# The demo library.
sources=(demo hello)
depends=(base)
inputs=(third_party/demo)
licenses=(
  "demo: COPYING debian/copyright"
  "extra: NOTICE"
)
plugins=(rtp level)
programs=(demo.exe)
unpack() { :; }
build() { :; }
`,
      base: 'sources=(hello)\nlicenses=("base: COPYING")\nbuild() { :; }\n',
    },
  });
  const { pins, recipes } = describe(repo);
  assert.equal(pins.suite, 'bookworm');
  assert.equal(pins.meson, '1.0.1');
  assert.deepEqual([...pins.debian], [['hello', 'hello=1:1.0']]);
  assert.deepEqual([...pins.thirdParty], [['demo', { file: 'third_party/demo/demo-1.0.tar.gz', sha256: 'd'.repeat(64) }]]);
  const demo = recipes.get('demo');
  assert.deepEqual(
    { ...demo, file: path.relative(repo, demo.file) },
    {
      name: 'demo', file: 'windows/uxplay/recipes/demo.sh', sources: ['demo', 'hello'], depends: ['base'],
      inputs: ['third_party/demo'], plugins: ['rtp', 'level'], programs: ['demo.exe'],
      licenses: [{ name: 'demo', files: ['COPYING', 'debian/copyright'] }, { name: 'extra', files: ['NOTICE'] }],
      hasBuild: true, hasUnpack: true,
    },
  );
  // One recipe's fields never leak into the next one's.
  assert.deepEqual(recipes.get('base').plugins, []);
  assert.equal(recipes.get('base').hasUnpack, false);
});

test('the repository\'s own recipes make one valid build', () => {
  const { recipes } = describe(root);
  const order = stageOrder(recipes);
  assert.deepEqual(new Set(order), new Set(recipes.keys()));
  assert.ok(recipes.get('ffmpeg'), 'the recorder\'s FFmpeg comes from the ffmpeg recipe');
  assert.deepEqual([...recipes.values()].flatMap((recipe) => recipe.programs), ['uxplay.exe']);
  for (const recipe of recipes.values()) {
    for (const input of recipe.inputs) assert.ok(fs.existsSync(path.join(root, input)), `${recipe.name}: ${input}`);
  }
});

// A Debian source package hello_1.0 (version 1:1.0, so the .dsc's name
// has no epoch), made with dpkg-source.
function debianSource(dir) {
  const sources = path.join(dir, 'sources');
  const tree = path.join(sources, 'hello-1.0');
  write(path.join(tree, 'COPYING'), 'hello is free\n');
  write(path.join(tree, 'debian/source/format'), '3.0 (native)\n');
  write(path.join(tree, 'debian/copyright'), 'Copyright: the hello authors\n');
  write(path.join(tree, 'debian/control'), 'Source: hello\nMaintainer: A <a@example.org>\n\nPackage: hello\nArchitecture: all\nDescription: hello\n x\n');
  write(path.join(tree, 'debian/changelog'), 'hello (1:1.0) unstable; urgency=low\n\n  * x\n\n -- A <a@example.org>  Thu, 01 Jan 2026 00:00:00 +0000\n');
  execFileSync('dpkg-source', ['-b', 'hello-1.0'], { cwd: sources, stdio: 'pipe' });
  fs.rmSync(tree, { recursive: true });
  return sources;
}

test('stage.sh builds a library: its source, patches, licences, then its steps with its dependencies', (t) => {
  const dir = scratch(t);
  const sourcesDir = debianSource(dir);
  const repo = fixtureRepo(dir, {
    recipes: {
      hello: `sources=(hello)
depends=(base)
licenses=("hello: COPYING debian/copyright" "hello-notes: debian/copyright")
build() {
  cp src/COPYING "$prefix/"
  printf '%s\\n' "deps=\${deps[*]}" "base=\${prefix_of[base]}" "pkg=$PKG_CONFIG_LIBDIR" "jobs=$jobs" \\
    "staged=$(env | grep -c -E '^(STAGE_|REPO=|SOURCES_DIR=|WORK_DIR=|JOBS=)')" >"$prefix/seen"
  [ "$(nice)" -ge 10 ]
}
`,
    },
  });
  write(path.join(repo, 'windows/uxplay/patches/hello/fix.patch'),
    '--- a/COPYING\n+++ b/COPYING\n@@ -1 +1 @@\n-hello is free\n+hello is free software\n');
  const workDir = path.join(dir, 'work');
  fs.mkdirSync(workDir);
  const prefix = path.join(dir, 'stages/hello-0');
  const recipeFile = path.join(repo, 'windows/uxplay/recipes/hello.sh');
  const deps = [['zlib', '/stages/zlib-1'], ['base', '/stages/base-2']];
  buildStage({ repo, name: 'hello', recipeFile, prefix, deps, workDir, sourcesDir });

  assert.equal(fs.readFileSync(path.join(prefix, 'COPYING'), 'utf8'), 'hello is free software\n');
  assert.equal(fs.readFileSync(path.join(prefix, 'licenses/hello.txt'), 'utf8'),
    '==== hello: COPYING ====\n\nhello is free software\n\n'
    + '==== hello: debian/copyright ====\n\nCopyright: the hello authors\n\n');
  assert.equal(fs.readFileSync(path.join(prefix, 'licenses/hello-notes.txt'), 'utf8'),
    '==== hello-notes: debian/copyright ====\n\nCopyright: the hello authors\n\n');
  assert.equal(fs.readFileSync(path.join(prefix, 'seen'), 'utf8'),
    'deps=zlib base\nbase=/stages/base-2\npkg=/stages/zlib-1/lib/pkgconfig:/stages/base-2/lib/pkgconfig\njobs=2\nstaged=0\n');
  assert.ok(fs.existsSync(path.join(prefix, '.complete')));
  assert.ok(!fs.existsSync(path.join(workDir, 'hello')), 'the work folder goes');
  assert.ok(fs.existsSync(path.join(workDir, 'hello.log')));
});

test('a failing library stops the build with the end of its log, and leaves no complete stage', (t) => {
  const dir = scratch(t);
  const sourcesDir = debianSource(dir);
  const cases = [
    ['a failing step', 'build() { for i in $(seq 1 100); do echo "line $i"; done; echo "the last words" >&2; false; }', /line 62\n[^]*the last words$/],
    ['a step after a failing one in the same function', 'build() { echo "line 100"; false; echo "not reached"; }', /line 100$/],
    ['an unpinned Debian source', 'sources=(absent)\nbuild() { :; }', /absent is not pinned/],
    ['a licence file missing', 'licenses=("hello: MISSING")\nbuild() { :; }', /MISSING: No such file/],
  ];
  for (const [label, recipe, tail] of cases) {
    const repo = fixtureRepo(dir, { recipes: { hello: `sources=(hello)\nlicenses=("hello: COPYING")\n${recipe}\n` } });
    const workDir = path.join(dir, 'work');
    fs.mkdirSync(workDir, { recursive: true });
    const prefix = path.join(dir, 'stages/hello-0');
    assert.throws(() => buildStage({
      repo, name: 'hello', recipeFile: path.join(repo, 'windows/uxplay/recipes/hello.sh'), prefix, deps: [], workDir, sourcesDir,
    }), (error) => {
      assert.ok(error instanceof BuildError, label);
      assert.match(error.message, new RegExp(`^building hello failed; the end of ${workDir}/hello\\.log:\n`), label);
      assert.match(error.message, tail, label);
      assert.ok(error.message.split('\n').length <= 41, `${label}: 40 lines of the log at most`);
      assert.doesNotMatch(error.message, /not reached/, label);
      return true;
    });
    assert.ok(!fs.existsSync(path.join(prefix, '.complete')), label);
  }
});

test('the files of a Debian source package, from its .dsc', () => {
  const dsc = `-----BEGIN PGP SIGNED MESSAGE-----
Hash: SHA512

Format: 3.0 (quilt)
Source: zlib
Version: 1:1.2.13.dfsg-1
Checksums-Sha256:
 1111111111111111111111111111111111111111111111111111111111111111 1234 zlib_1.2.13.dfsg.orig.tar.bz2
 2222222222222222222222222222222222222222222222222222222222222222 5678 zlib_1.2.13.dfsg-1.debian.tar.xz
Files:
 0123456789abcdef0123456789abcdef 1234 zlib_1.2.13.dfsg.orig.tar.bz2
 fedcba9876543210fedcba9876543210 5678 zlib_1.2.13.dfsg-1.debian.tar.xz

-----BEGIN PGP SIGNATURE-----

iQIzBAEBCgAdFiEE
-----END PGP SIGNATURE-----
`;
  assert.deepEqual(dscFiles(dsc), ['zlib_1.2.13.dfsg.orig.tar.bz2', 'zlib_1.2.13.dfsg-1.debian.tar.xz']);
  assert.equal(dscName('zlib=1:1.2.13.dfsg-1'), 'zlib_1.2.13.dfsg-1.dsc');
  assert.equal(dscName('ffmpeg=7:5.1.9-0+deb12u1'), 'ffmpeg_5.1.9-0+deb12u1.dsc');
  assert.equal(dscName('openssl=3.0.20-1~deb12u2'), 'openssl_3.0.20-1~deb12u2.dsc');
});

test('only libraries and bundles unused for 30 days go from the cache', () => {
  const now = Date.parse('2026-12-18T12:00:00Z');
  const daysAgo = (days) => now - days * 24 * 3600 * 1000;
  const entries = [
    { dir: 'cache', name: 'f7ca5613e7a84743561f', mtimeMs: daysAgo(31), gone: true },
    { dir: 'cache', name: 'abe6f9de41f0027f6f46', mtimeMs: daysAgo(29), gone: false },
    { dir: 'cache', name: 'f7ca5613e7a84743561f.partial', mtimeMs: daysAgo(90), gone: false },
    { dir: 'cache', name: 'apt', mtimeMs: daysAgo(90), gone: false },
    { dir: 'cache', name: 'sources', mtimeMs: daysAgo(90), gone: false },
    { dir: 'cache', name: 'work', mtimeMs: daysAgo(90), gone: false },
    { dir: 'cache', name: 'stages', mtimeMs: daysAgo(90), gone: false },
    { dir: 'stages', name: 'gst_base-83a97b40c6b6c187', mtimeMs: daysAgo(31), gone: true },
    { dir: 'stages', name: 'zlib-90d633b515f14be8', mtimeMs: daysAgo(1), gone: false },
    { dir: 'stages', name: 'notes', mtimeMs: daysAgo(90), gone: false },
  ];
  assert.deepEqual(pruneCandidates(entries, now).map((entry) => entry.name),
    entries.filter((entry) => entry.gone).map((entry) => entry.name));
});

test('one build at a time: the cache\'s lock is held until the holder ends, and a second build waits', { timeout: 20000 }, async (t) => {
  const lock = path.join(scratch(t), '.lock');
  const fd = lockFile(lock);
  assert.equal(spawnSync('flock', ['-n', lock, 'true']).status, 1, 'held');
  const second = spawn(process.execPath, ['--input-type=module', '-e', `
    const { lockFile } = await import(${JSON.stringify(engine)});
    lockFile(${JSON.stringify(lock)}, { onWait: () => console.log('waiting') });
    console.log('locked');`]);
  let output = '';
  second.stdout.on('data', (data) => { output += data; });
  let exited = false;
  const ended = new Promise((resolve) => second.on('exit', (code) => { exited = true; resolve(code); }));
  while (!output.includes('waiting') && !exited) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.doesNotMatch(output, /locked/);
  fs.closeSync(fd);
  assert.equal(await ended, 0);
  assert.equal(output, 'waiting\nlocked\n');
  assert.equal(spawnSync('flock', ['-n', lock, 'true']).status, 0, 'free once its holder ended');
});
