// The Windows UxPlay build: cross-builds UxPlay for 64-bit Windows with
// mingw-w64, with the smallest GStreamer runtime it runs with, from the
// sources pinned in windows/uxplay/versions.env, one library a recipe
// (windows/uxplay/recipes/NAME.sh, built by stage.sh beside this file).
//
//   node scripts/windows-uxplay/engine.mjs [OUT]   (OUT relative to the repository)
//
// The bundle (uxplay.exe and the DLLs it and the plugins need, the plugins in
// lib/gstreamer-1.0/, the licence texts in licenses/) goes to OUT (default
// build-win/uxplay-bundle), the source archive (every source file the build
// used, and the build itself) to OUT-sources.tar, and FFmpeg's static
// libraries with their headers, which vistrel.exe's recorder links, to
// OUT-ffmpeg.
//
// Everything is cached outside the clone, under
// ${VISTREL_WINDOWS_UXPLAY_CACHE:-/var/cache/vistrel/windows-uxplay}:
//   <key>/            the finished bundle, source archive and FFmpeg, <key>
//                     from every input (bundleKey); a run that finds it only
//                     copies it out
//   stages/<lib>-<k>  each library installed on its own, <k> from what
//                     decides it (stageKeys), so a change rebuilds only what
//                     depends on it
//   sources/          the downloaded Debian source packages
//   apt/              the private apt configuration and its lists
//   work/             each library's build folder and log
// The heavy work runs under nice -n 10 with at most two jobs, one build at a
// time per cache (a lock on .lock).
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const TRIPLE = 'x86_64-w64-mingw32';
const JOBS = 2;
const here = path.dirname(fileURLToPath(import.meta.url));
export const STAGE_SCRIPT = path.join(here, 'stage.sh');

// A fault of the build's inputs or of a step: printed as one error, no trace.
export class BuildError extends Error {}

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');
const keyOf = (parts, length) => sha256(JSON.stringify(parts)).slice(0, length);

// --- Pins and recipes -------------------------------------------------------

// Reads what `stage.sh describe` prints: the pins, then each recipe's fields.
export function parseDescription(text) {
  const pins = { suite: '', meson: '', uxplayVersion: '', debian: new Map(), thirdParty: new Map() };
  const recipes = new Map();
  const words = (value) => value.split(/\s+/).filter(Boolean);
  let recipe = null;
  for (const line of text.split('\n')) {
    if (!line) continue;
    const tab = line.indexOf('\t');
    const field = tab < 0 ? line : line.slice(0, tab);
    const value = tab < 0 ? '' : line.slice(tab + 1);
    switch (field) {
      case 'suite': pins.suite = value; break;
      case 'meson': pins.meson = value; break;
      case 'uxplay_version': pins.uxplayVersion = value; break;
      case 'debian': {
        const eq = value.indexOf('=');
        if (eq <= 0) throw new BuildError(`DEBIAN_SOURCES: "${value}" is not package=version`);
        pins.debian.set(value.slice(0, eq), value);
        break;
      }
      case 'third_party': {
        const [name, file, sum, ...rest] = words(value);
        if (!sum || rest.length || !/^[0-9a-f]{64}$/.test(sum)) {
          throw new BuildError(`THIRD_PARTY: "${value}" is not NAME PATH SHA-256`);
        }
        pins.thirdParty.set(name, { file, sha256: sum });
        break;
      }
      case 'recipe':
        recipe = {
          name: path.basename(value, '.sh'), file: value, sources: [], depends: [], inputs: [],
          plugins: [], programs: [], licenses: [], hasBuild: false, hasUnpack: false,
        };
        recipes.set(recipe.name, recipe);
        break;
      case 'sources': case 'depends': case 'inputs': case 'plugins': case 'programs':
        if (!recipe) throw new BuildError(`stage.sh describe printed ${field} before a recipe`);
        recipe[field] = words(value);
        break;
      case 'license': {
        if (!recipe) throw new BuildError(`stage.sh describe printed ${field} before a recipe`);
        const colon = value.indexOf(':');
        recipe.licenses.push(colon < 0 ? { name: '', files: [] }
          : { name: value.slice(0, colon).trim(), files: words(value.slice(colon + 1)) });
        break;
      }
      case 'build': case 'unpack':
        if (!recipe) throw new BuildError(`stage.sh describe printed ${field} before a recipe`);
        recipe[field === 'build' ? 'hasBuild' : 'hasUnpack'] = value === 'yes';
        break;
      default: throw new BuildError(`stage.sh describe printed an unknown field: ${line}`);
    }
  }
  return { pins, recipes };
}

// Every recipe in build order: each after the ones it depends on, the rest
// by name. Fails on a dependency without a recipe and on a cycle.
export function stageOrder(recipes) {
  const order = [];
  const state = new Map(); // name -> 'visiting' | 'done'
  const visit = (name, trail) => {
    if (state.get(name) === 'done') return;
    if (state.get(name) === 'visiting') {
      const cycle = [...trail.slice(trail.indexOf(name)), name];
      throw new BuildError(`the recipes depend on each other: ${cycle.join(' -> ')}`);
    }
    state.set(name, 'visiting');
    for (const dep of recipes.get(name).depends) {
      if (!recipes.has(dep)) throw new BuildError(`recipe ${name} depends on ${dep}, which has no recipe`);
      visit(dep, [...trail, name]);
    }
    state.set(name, 'done');
    order.push(name);
  };
  for (const name of [...recipes.keys()].sort()) visit(name, []);
  return order;
}

// What NAME builds against: each dependency's own closure, then the
// dependency, in the order the recipe names them, each once.
export function dependencyClosure(recipes, name) {
  const closure = [];
  for (const dep of recipes.get(name).depends) {
    for (const item of [...dependencyClosure(recipes, dep), dep]) {
      if (!closure.includes(item)) closure.push(item);
    }
  }
  return closure;
}

// The pinned identity of a source: package=version for a Debian package,
// NAME SHA-256 for a file kept in third_party/.
export function sourceId(pins, source) {
  if (pins.debian.has(source)) return pins.debian.get(source);
  if (pins.thirdParty.has(source)) return `${source} ${pins.thirdParty.get(source).sha256}`;
  throw new BuildError(`${source} is pinned neither in DEBIAN_SOURCES nor in THIRD_PARTY (windows/uxplay/versions.env)`);
}

// Everything wrong with the recipes at once, or nothing.
export function checkRecipes({ pins, recipes }) {
  const problems = [];
  const licenceOwner = new Map();
  const pluginOwner = new Map();
  let programs = 0;
  for (const recipe of recipes.values()) {
    const where = `recipe ${recipe.name} (${recipe.file})`;
    if (!recipe.hasBuild) problems.push(`${where} defines no build function`);
    if (!recipe.sources.length) problems.push(`${where} names no source`);
    for (const source of recipe.sources) {
      if (!pins.debian.has(source) && !pins.thirdParty.has(source)) {
        problems.push(`${where}: its source ${source} is pinned neither in DEBIAN_SOURCES nor in THIRD_PARTY`);
      }
    }
    if (!recipe.hasUnpack && recipe.sources.length && (recipe.sources.length > 1 || !pins.debian.has(recipe.sources[0]))) {
      problems.push(`${where} needs an unpack function: its sources are not one Debian source package`);
    }
    for (const dep of recipe.depends) {
      if (!recipes.has(dep)) problems.push(`${where} depends on ${dep}, which has no recipe`);
    }
    for (const licence of recipe.licenses) {
      if (!licence.name || !licence.files.length) {
        problems.push(`${where}: a licence is not "NAME: FILE..."`);
      } else if (licenceOwner.has(licence.name)) {
        problems.push(`${where} and recipe ${licenceOwner.get(licence.name)} both write licenses/${licence.name}.txt`);
      } else {
        licenceOwner.set(licence.name, recipe.name);
      }
    }
    if (!recipe.licenses.length) problems.push(`${where} keeps no licence`);
    for (const plugin of recipe.plugins) {
      if (pluginOwner.has(plugin)) {
        problems.push(`${where} and recipe ${pluginOwner.get(plugin)} both give the ${plugin} plugin`);
      } else {
        pluginOwner.set(plugin, recipe.name);
      }
    }
    programs += recipe.programs.length;
  }
  if (!programs) problems.push('no recipe gives a program for the bundle');
  if (!problems.length) {
    try {
      stageOrder(recipes);
    } catch (error) {
      problems.push(error.message);
    }
  }
  if (problems.length) throw new BuildError(problems.join('\n'));
}

// --- Cache keys -------------------------------------------------------------

// Each library's key: the hash of its sources' pins, its recipe, the shared
// helpers (stage.sh), the toolchain, its patches, the other files it reads
// and its dependencies' keys. `files` holds the contents' hashes:
// { helpers, toolchain, of: Map(name -> { recipe, patches: [[path, hash]], inputs: [[path, hash]] }) }.
export function stageKeys({ pins, recipes }, files) {
  const keys = new Map();
  for (const name of stageOrder(recipes)) {
    const recipe = recipes.get(name);
    const own = files.of.get(name);
    keys.set(name, keyOf({
      sources: recipe.sources.map((source) => sourceId(pins, source)),
      recipe: own.recipe,
      helpers: files.helpers,
      toolchain: files.toolchain,
      patches: own.patches,
      inputs: own.inputs,
      deps: dependencyClosure(recipes, name).map((dep) => [dep, keys.get(dep)]),
    }, 16));
  }
  return keys;
}

// The finished bundle's key: every build file (path and content hash), the
// toolchain and the libraries' keys.
export function bundleKey({ buildFiles, toolchain, stages }) {
  return keyOf({ buildFiles, toolchain, stages: [...stages].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)) }, 20);
}

// --- The DLLs the bundle needs ----------------------------------------------

// The DLLs a Windows program or library imports, from `objdump -p`.
export function parseImports(objdumpText) {
  return [...objdumpText.matchAll(/^\s*DLL Name:\s*(\S+)\s*$/gm)].map((match) => match[1]);
}

// Windows' own DLLs, which the bundle never carries. A DLL that is neither
// one of these nor built by a stage stops the build: it is a runtime the
// build should have linked in (libwinpthread-1.dll, libgcc_s_seh-1.dll) or
// a library built as a DLL by mistake.
const WINDOWS_DLLS = new Set([
  'advapi32', 'avrt', 'bcrypt', 'cfgmgr32', 'comctl32', 'comdlg32', 'crypt32', 'd3d11', 'd3d12', 'd3d9',
  'd3dcompiler_47', 'dbghelp', 'dnsapi', 'dsound', 'dwmapi', 'dxgi', 'dxva2', 'gdi32', 'hid', 'imm32',
  'iphlpapi', 'kernel32', 'kernelbase', 'ksuser', 'mf', 'mfplat', 'mfreadwrite', 'mmdevapi', 'msvcrt',
  'ncrypt', 'netapi32', 'normaliz', 'ntdll', 'ole32', 'oleaut32', 'opengl32', 'powrprof', 'propsys',
  'psapi', 'rpcrt4', 'runtimeobject', 'secur32', 'setupapi', 'shell32', 'shlwapi', 'ucrtbase', 'user32',
  'userenv', 'uxtheme', 'version', 'winhttp', 'wininet', 'winmm', 'ws2_32', 'wsock32', 'wtsapi32',
]);

export function isWindowsDll(name) {
  const lower = name.toLowerCase();
  if (/^(api|ext)-ms-win-.*\.dll$/.test(lower)) return true;
  return lower.endsWith('.dll') && WINDOWS_DLLS.has(lower.slice(0, -4));
}

// The stages' DLLs by lower-case name: [{ stage, name, imports }] ->
// Map(lower name -> entry). Windows finds DLLs by name without case, so
// two stages giving one name cannot both go into the bundle.
export function indexStageDlls(dlls) {
  const index = new Map();
  for (const dll of dlls) {
    const lower = dll.name.toLowerCase();
    const other = index.get(lower);
    if (other) throw new BuildError(`${dll.name} is built by both ${other.stage} and ${dll.stage}`);
    index.set(lower, dll);
  }
  return index;
}

// The DLLs the bundle needs: those the roots (the programs and plugins:
// [{ file, imports }]) import, and those these import in turn, found among
// the stages' DLLs (indexStageDlls). Returns { dlls: the stages' entries
// by name, problems: each import neither built nor Windows' own }.
export function dllClosure(roots, stageDlls) {
  const taken = new Map();
  const problems = [];
  const queue = roots.map((root) => ({ file: root.file, imports: root.imports }));
  const rootNames = new Set(roots.map((root) => path.basename(root.file).toLowerCase()));
  while (queue.length) {
    const { file, imports } = queue.shift();
    for (const name of imports) {
      const lower = name.toLowerCase();
      if (taken.has(lower) || rootNames.has(lower)) continue;
      const dll = stageDlls.get(lower);
      if (dll) {
        taken.set(lower, dll);
        queue.push({ file: dll.name, imports: dll.imports });
      } else if (!isWindowsDll(name)) {
        problems.push(`${path.basename(file)} needs ${name}, which no stage built and which is not Windows' own`);
      }
    }
  }
  const dlls = [...taken.values()].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  return { dlls, problems: [...new Set(problems)] };
}

// --- Layouts ----------------------------------------------------------------

// The toolchain's runtime linked into every program (mingw-w64's start-up
// code and winpthread, libgcc and libstdc++): its licence texts.
export const TOOLCHAIN_LICENSES = [
  ['/usr/share/doc/mingw-w64-x86-64-dev/copyright', 'mingw-w64.txt'],
  ['/usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright', 'gcc-runtime.txt'],
];

// The bundle's files as [{ from, to }], `to` relative to the bundle: the
// programs at the top with the DLLs, the plugins in lib/gstreamer-1.0/ as in
// GStreamer's own Windows layout (where the host looks), every stage's
// licence texts (licenseFiles: Map(stage -> names)) and the toolchain's in
// licenses/. Two files for one place stop the build.
export function bundleLayout({ recipes, prefixOf, dlls, licenseFiles }) {
  const files = [];
  for (const recipe of recipes.values()) {
    const prefix = prefixOf.get(recipe.name);
    for (const program of recipe.programs) files.push({ from: `${prefix}/bin/${program}`, to: program });
    for (const plugin of recipe.plugins) {
      files.push({ from: `${prefix}/lib/gstreamer-1.0/libgst${plugin}.dll`, to: `lib/gstreamer-1.0/libgst${plugin}.dll`, plugin });
    }
  }
  for (const dll of dlls) files.push({ from: `${prefixOf.get(dll.stage)}/bin/${dll.name}`, to: dll.name });
  for (const [stage, names] of licenseFiles) {
    for (const name of names) files.push({ from: `${prefixOf.get(stage)}/licenses/${name}`, to: `licenses/${name}` });
  }
  for (const [from, name] of TOOLCHAIN_LICENSES) files.push({ from, to: `licenses/${name}` });
  const seen = new Map();
  for (const file of files) {
    const place = file.to.toLowerCase();
    if (seen.has(place)) throw new BuildError(`both ${seen.get(place)} and ${file.from} would be ${file.to} in the bundle`);
    seen.set(place, file.from);
  }
  return files;
}

// FFmpeg's static libraries and headers, which vistrel.exe's recorder links
// (windows/CMakeLists.txt takes the folder as VISTREL_WINDOWS_FFMPEG).
export function recorderFfmpegLayout(prefix) {
  return [
    { from: `${prefix}/include`, to: 'include' },
    ...['avformat', 'avcodec', 'avutil'].map((lib) => ({ from: `${prefix}/lib/lib${lib}.a`, to: `lib/lib${lib}.a` })),
    { from: `${prefix}/licenses`, to: 'licenses' },
  ];
}

// The files a Debian source package is made of, from its .dsc's Files field.
export function dscFiles(dscText) {
  const files = [];
  let inFiles = false;
  for (const line of dscText.split('\n')) {
    if (/^Files:/.test(line)) { inFiles = true; continue; }
    if (/^\S/.test(line)) inFiles = false;
    const fields = line.trim().split(/\s+/);
    if (inFiles && fields.length === 3) files.push(fields[2]);
  }
  return files;
}

// The .dsc's name of a pin package=version (the version without its epoch).
export function dscName(pin) {
  const [pkg, version] = [pin.slice(0, pin.indexOf('=')), pin.slice(pin.indexOf('=') + 1)];
  return `${pkg}_${version.replace(/^\d+:/, '')}.dsc`;
}

// What of the cache goes: libraries and finished bundles no build has used
// for 30 days. entries: [{ dir: 'cache' | 'stages', name, mtimeMs }].
export const KEEP_DAYS = 30;
export function pruneCandidates(entries, nowMs) {
  const cutoff = nowMs - KEEP_DAYS * 24 * 3600 * 1000;
  return entries.filter((entry) => entry.mtimeMs < cutoff
    && (entry.dir === 'stages' ? /^[A-Za-z0-9_.+-]+-[0-9a-f]{16}$/.test(entry.name) : /^[0-9a-f]{20}$/.test(entry.name)));
}

// --- Running things ---------------------------------------------------------

function run(command, args, options = {}) {
  const result = spawnSync(command, args, { stdio: ['ignore', 'inherit', 'inherit'], ...options });
  if (result.error) throw new BuildError(`${command}: ${result.error.message}`);
  if (result.status !== 0) {
    throw new BuildError(`${command} ${args.join(' ')} failed (${result.signal ?? `exit code ${result.status}`})`);
  }
  return result;
}

function capture(command, args, options = {}) {
  const result = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
  if (result.error) throw new BuildError(`${command}: ${result.error.message}`);
  if (result.status !== 0) {
    throw new BuildError(`${command} ${args.join(' ')} failed: ${(result.stderr || '').trim()}`);
  }
  return result.stdout;
}

const seconds = (sinceMs) => Math.round((Date.now() - sinceMs) / 1000);
const fileHash = (file) => sha256(fs.readFileSync(file));

// The files under DIR (relative to ROOT), sorted; none when DIR is absent.
function filesUnder(root, dir) {
  const full = path.join(root, dir);
  if (!fs.existsSync(full)) return [];
  if (!fs.statSync(full).isDirectory()) return [dir];
  return fs.readdirSync(full, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => path.relative(root, path.join(entry.parentPath ?? entry.path, entry.name)))
    .sort();
}

// Holds an exclusive lock on FILE until the process ends: flock(1) locks the
// open file it is given, which this process keeps open.
export function lockFile(file, { onWait } = {}) {
  const fd = fs.openSync(file, 'w');
  const attempt = (args) => spawnSync('flock', [...args, '3'], { stdio: ['ignore', 'inherit', 'inherit', fd] });
  let result = attempt(['-n']);
  if (result.status === 1) {
    onWait?.();
    result = attempt([]);
  }
  if (result.error || result.status !== 0) {
    fs.closeSync(fd);
    throw new BuildError(`could not lock ${file}`);
  }
  return fd;
}

// Reads the pins and the recipes through stage.sh.
export function describe(repo, recipeDir = path.join(repo, 'windows/uxplay/recipes')) {
  const recipeFiles = fs.existsSync(recipeDir)
    ? fs.readdirSync(recipeDir).filter((name) => name.endsWith('.sh')).sort().map((name) => path.join(recipeDir, name))
    : [];
  if (!recipeFiles.length) throw new BuildError(`no recipes in ${recipeDir}`);
  const described = parseDescription(capture('bash', [STAGE_SCRIPT, 'describe', ...recipeFiles], { env: { ...process.env, REPO: repo } }));
  checkRecipes(described);
  return described;
}

// Builds one library: stage.sh runs its recipe in WORK_DIR/NAME under
// nice -n 10, with the dependencies' pkg-config files (and nothing from
// this machine), the output in WORK_DIR/NAME.log. On failure the error
// holds the end of the log.
export function buildStage({ repo, name, recipeFile, prefix, deps, workDir, sourcesDir }) {
  const dir = path.join(workDir, name);
  const log = path.join(workDir, `${name}.log`);
  fs.rmSync(prefix, { recursive: true, force: true });
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(prefix, { recursive: true });
  fs.mkdirSync(dir, { recursive: true });
  const env = {
    ...process.env,
    REPO: repo,
    STAGE_NAME: name,
    STAGE_PREFIX: prefix,
    STAGE_DEPS: deps.map(([dep, depPrefix]) => `${dep} ${depPrefix}\n`).join(''),
    SOURCES_DIR: sourcesDir,
    WORK_DIR: workDir,
    JOBS: String(JOBS),
    PKG_CONFIG_LIBDIR: deps.map(([, depPrefix]) => `${depPrefix}/lib/pkgconfig`).join(':'),
  };
  delete env.PKG_CONFIG_PATH;
  const logFd = fs.openSync(log, 'w');
  let result;
  try {
    result = spawnSync('nice', ['-n', '10', 'bash', STAGE_SCRIPT, 'build', recipeFile],
      { cwd: dir, env, stdio: ['ignore', logFd, logFd] });
  } finally {
    fs.closeSync(logFd);
  }
  if (result.error || result.status !== 0) {
    const tail = fs.readFileSync(log, 'utf8').split('\n');
    if (tail.at(-1) === '') tail.pop();
    throw new BuildError(`building ${name} failed; the end of ${log}:\n${tail.slice(-40).join('\n')}`);
  }
  fs.writeFileSync(path.join(prefix, '.complete'), '');
  fs.rmSync(dir, { recursive: true, force: true });
}

// --- The build --------------------------------------------------------------

// The files that make the build, relative to the repository (in the
// bundle's key and, as they are, in the source archive).
export function buildFiles(repo) {
  const files = [
    'windows/uxplay/versions.env', 'scripts/build-windows-uxplay.sh', 'scripts/lib/apt_mirror.sh', 'cmake/mingw-w64.cmake',
    ...filesUnder(repo, 'scripts/windows-uxplay'),
    ...filesUnder(repo, 'third_party/uxplay').filter((file) => !file.endsWith('.tar.gz')),
    ...filesUnder(repo, 'windows/uxplay'),
  ];
  return [...new Set(files)].sort();
}

// What every library's build shares: the compilers, binutils and the cross files.
function toolchainId(repo, pins) {
  let gcc;
  try {
    gcc = capture(`${TRIPLE}-gcc-posix`, ['--version']).split('\n')[0];
  } catch {
    throw new BuildError(`${TRIPLE}-gcc-posix is missing (scripts/install-deps.sh --with-tests installs it)`);
  }
  const packages = spawnSync('dpkg-query', ['-W', '-f=${Package} ${Version}\n', 'mingw-w64-x86-64-dev', 'binutils-mingw-w64-x86-64'],
    { encoding: 'utf8' }).stdout ?? '';
  const crossFiles = ['windows/uxplay/mingw-w64.meson', 'windows/uxplay/mingw-w64.cmake', 'cmake/mingw-w64.cmake']
    .map((file) => fs.readFileSync(path.join(repo, file), 'utf8'));
  return [gcc, packages, ...crossFiles, `meson ${pins.meson}`].join('\n');
}

const TOOLS = [
  `${TRIPLE}-gcc-posix`, `${TRIPLE}-g++-posix`, `${TRIPLE}-ar`, `${TRIPLE}-ranlib`, `${TRIPLE}-strip`, `${TRIPLE}-objdump`,
  'cmake', 'ninja', 'meson', 'pkg-config', 'python3', 'perl', 'make', 'flex', 'bison', 'autoreconf', 'libtoolize',
  'patch', 'dpkg-source', 'apt-get', 'flock', 'nice', 'tar',
];

function onPath(tool) {
  return (process.env.PATH ?? '').split(':').some((dir) => {
    try {
      fs.accessSync(path.join(dir || '.', tool), fs.constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// The Debian archive this machine's apt uses (scripts/lib/apt_mirror.sh).
function debianMirror(repo) {
  const result = spawnSync('bash', ['-c', '. "$1"; mapfile -t files < <(apt_source_files); apt_debian_mirror "${files[@]}"',
    'bash', path.join(repo, 'scripts/lib/apt_mirror.sh')], { encoding: 'utf8' });
  const mirror = (result.stdout ?? '').trim();
  if (result.status !== 0 || !mirror) {
    throw new BuildError('no Debian archive found in this machine\'s apt sources (/etc/apt/sources.list, /etc/apt/sources.list.d/)');
  }
  return mirror;
}

// Downloads each pinned Debian source package once, through a private apt
// configuration under the cache (never the system's): the suite's sources
// from this machine's mirror and the archive keys this machine has, so apt
// checks every file against the suite's signed index.
export function fetchSources({ repo, cache, pins }) {
  const sources = path.join(cache, 'sources', pins.suite);
  const aptDir = path.join(cache, 'apt', pins.suite);
  fs.mkdirSync(sources, { recursive: true });
  const aptOptions = [
    '-o', `Dir::Etc=${aptDir}/etc`, '-o', `Dir::Etc::SourceList=${aptDir}/etc/sources.list`, '-o', 'Dir::Etc::SourceParts=-',
    '-o', `Dir::Etc::Parts=${aptDir}/etc/apt.conf.d`, '-o', `Dir::Etc::PreferencesParts=${aptDir}/etc/preferences.d`,
    '-o', `Dir::State=${aptDir}/state`, '-o', `Dir::Cache=${aptDir}/cache`,
    '-o', 'APT::Sandbox::User=root', '-q',
  ];
  let updated = false;
  for (const pin of pins.debian.values()) {
    const marker = path.join(sources, `.fetched-${pin.replace(/[:=]/g, '_')}`);
    if (fs.existsSync(marker)) continue;
    if (!updated) {
      const mirror = debianMirror(repo);
      for (const dir of ['etc/trusted.gpg.d', 'etc/apt.conf.d', 'etc/preferences.d', 'state/lists/partial', 'cache/archives/partial']) {
        fs.mkdirSync(path.join(aptDir, dir), { recursive: true });
      }
      fs.copyFileSync('/usr/share/keyrings/debian-archive-keyring.gpg', path.join(aptDir, 'etc/trusted.gpg.d/debian-archive-keyring.gpg'));
      fs.writeFileSync(path.join(aptDir, 'etc/sources.list'), `deb-src ${mirror} ${pins.suite} main\n`);
      run('apt-get', [...aptOptions, 'update'], { stdio: ['ignore', 'ignore', 'inherit'] });
      updated = true;
    }
    console.log(`== fetching the source of ${pin}`);
    run('apt-get', [...aptOptions, 'source', '--download-only', pin], { cwd: sources, stdio: ['ignore', 'ignore', 'inherit'] });
    fs.writeFileSync(marker, '');
  }
  return sources;
}

// The files kept in third_party/, checked against their pinned SHA-256.
function checkThirdParty(repo, pins) {
  for (const [name, { file, sha256: want }] of pins.thirdParty) {
    const full = path.join(repo, file);
    if (!fs.existsSync(full)) throw new BuildError(`${file} (${name}) is missing`);
    if (fileHash(full) !== want) throw new BuildError(`${file} does not match its SHA-256 in windows/uxplay/versions.env`);
  }
}

// Contents' hashes of what decides each library (stageKeys' files).
function stageFiles(repo, recipes, toolchain) {
  const hashed = (files) => files.map((file) => [file, fileHash(path.join(repo, file))]);
  const of = new Map();
  for (const recipe of recipes.values()) {
    of.set(recipe.name, {
      recipe: fileHash(recipe.file),
      patches: hashed(filesUnder(repo, `windows/uxplay/patches/${recipe.name}`)),
      inputs: hashed(recipe.inputs.flatMap((input) => {
        const files = filesUnder(repo, input);
        if (!files.length) throw new BuildError(`recipe ${recipe.name}: its input ${input} does not exist`);
        return files;
      })),
    });
  }
  return { helpers: fileHash(STAGE_SCRIPT), toolchain, of };
}

// The DLLs a Windows program or library imports, as objdump reads them.
export const importsOf = (file) => parseImports(capture(`${TRIPLE}-objdump`, ['-p', file]));

// Copies the bundle's files (bundleLayout) out of the stages, the DLLs those
// that the programs and plugins need (dllClosure), and strips them.
export function assembleBundle(bundle, { recipes, prefixOf }) {
  const roots = [];
  for (const recipe of recipes.values()) {
    const prefix = prefixOf.get(recipe.name);
    for (const program of recipe.programs) roots.push(`${prefix}/bin/${program}`);
    for (const plugin of recipe.plugins) {
      const file = `${prefix}/lib/gstreamer-1.0/libgst${plugin}.dll`;
      if (!fs.existsSync(file)) throw new BuildError(`the ${plugin} plugin was not built (${recipe.name} has no ${path.basename(file)})`);
      roots.push(file);
    }
  }
  const stageDlls = [];
  const licenseFiles = new Map();
  for (const recipe of recipes.values()) {
    const prefix = prefixOf.get(recipe.name);
    if (fs.existsSync(`${prefix}/bin`)) {
      for (const name of fs.readdirSync(`${prefix}/bin`).filter((file) => /\.dll$/i.test(file)).sort()) {
        stageDlls.push({ stage: recipe.name, name, imports: importsOf(`${prefix}/bin/${name}`) });
      }
    }
    if (fs.existsSync(`${prefix}/licenses`)) {
      licenseFiles.set(recipe.name, fs.readdirSync(`${prefix}/licenses`).filter((file) => file.endsWith('.txt')).sort());
    }
  }
  const { dlls, problems } = dllClosure(roots.map((file) => ({ file, imports: importsOf(file) })), indexStageDlls(stageDlls));
  if (problems.length) throw new BuildError(problems.join('\n'));
  const layout = bundleLayout({ recipes, prefixOf, dlls, licenseFiles });
  for (const { from, to } of layout) {
    fs.mkdirSync(path.dirname(path.join(bundle, to)), { recursive: true });
    fs.copyFileSync(from, path.join(bundle, to));
  }
  const binaries = layout.filter(({ to }) => /\.(exe|dll)$/i.test(to)).map(({ to }) => path.join(bundle, to));
  run(`${TRIPLE}-strip`, ['--strip-unneeded', ...binaries]);
}

// Every source file the build used, and the build itself, as one tar:
// debian/ (each source package's files), third_party/ and build/.
export function sourceArchive(file, { repo, pins, sourcesDir }) {
  const tree = `${file}.tree`;
  fs.rmSync(tree, { recursive: true, force: true });
  const link = (target, name) => {
    fs.mkdirSync(path.dirname(path.join(tree, name)), { recursive: true });
    fs.symlinkSync(target, path.join(tree, name));
  };
  for (const pin of pins.debian.values()) {
    const dsc = path.join(sourcesDir, dscName(pin));
    if (!fs.existsSync(dsc)) throw new BuildError(`${dsc} is missing`);
    for (const name of [path.basename(dsc), ...dscFiles(fs.readFileSync(dsc, 'utf8'))]) link(path.join(sourcesDir, name), `debian/${name}`);
  }
  for (const { file: source } of pins.thirdParty.values()) link(path.join(repo, source), `third_party/${path.basename(source)}`);
  for (const source of buildFiles(repo)) link(path.join(repo, source), `build/${source}`);
  run('tar', ['-C', tree, '-chf', file, '--sort=name', '--owner=0', '--group=0', '--numeric-owner', '--mtime=@0', '.']);
  fs.rmSync(tree, { recursive: true, force: true });
}

// Removes what pruneCandidates names.
function prune(cache, stagesDir) {
  const entries = [];
  for (const [dir, folder] of [['cache', cache], ['stages', stagesDir]]) {
    for (const entry of fs.readdirSync(folder, { withFileTypes: true })) {
      if (entry.isDirectory()) entries.push({ dir, name: entry.name, mtimeMs: fs.statSync(path.join(folder, entry.name)).mtimeMs });
    }
  }
  for (const entry of pruneCandidates(entries, Date.now())) {
    fs.rmSync(path.join(entry.dir === 'stages' ? stagesDir : cache, entry.name), { recursive: true, force: true });
  }
}

function touch(file) {
  const now = new Date();
  fs.utimesSync(file, now, now);
}

function copyOut(from, to) {
  fs.rmSync(to, { recursive: true, force: true });
  run('cp', ['-a', from, to]);
}

// Copies the finished bundle to OUT, its source archive and FFmpeg beside it
// (OUT as given, for the messages; `out` resolved).
function deliver(final, out, shown, pins) {
  fs.mkdirSync(path.dirname(out), { recursive: true });
  copyOut(`${final}/bundle`, out);
  copyOut(`${final}/sources.tar`, `${out}-sources.tar`);
  copyOut(`${final}/ffmpeg`, `${out}-ffmpeg`);
  console.log(`UxPlay ${pins.uxplayVersion} for Windows: ${final}/bundle`);
  console.log(`copied to ${shown} (sources: ${shown}-sources.tar; FFmpeg for the recorder: ${shown}-ffmpeg)`);
}

export function main(args) {
  const started = Date.now();
  const repo = path.resolve(here, '../..');
  if (args.length > 1 || args[0]?.startsWith('-')) throw new BuildError('usage: scripts/build-windows-uxplay.sh [OUT]');
  const shown = args[0] ?? 'build-win/uxplay-bundle';
  const out = path.resolve(repo, shown);
  const cache = process.env.VISTREL_WINDOWS_UXPLAY_CACHE || '/var/cache/vistrel/windows-uxplay';

  const described = describe(repo);
  const { pins, recipes } = described;
  const toolchain = toolchainId(repo, pins);
  const keys = stageKeys(described, stageFiles(repo, recipes, toolchain));
  const files = buildFiles(repo);
  const key = bundleKey({ buildFiles: files.map((file) => [file, fileHash(path.join(repo, file))]), toolchain, stages: keys });
  const final = path.join(cache, key);
  if (fs.existsSync(`${final}/done`)) {
    touch(final);
    deliver(final, out, shown, pins);
    return;
  }

  const stagesDir = path.join(cache, 'stages');
  const workDir = path.join(cache, 'work');
  for (const dir of [cache, stagesDir, workDir]) fs.mkdirSync(dir, { recursive: true });
  lockFile(path.join(cache, '.lock'), { onWait: () => console.error(`another build holds ${cache}/.lock; waiting`) });
  if (fs.existsSync(`${final}/done`)) {
    deliver(final, out, shown, pins);
    return;
  }

  const missing = TOOLS.filter((tool) => !onPath(tool));
  if (missing.length) throw new BuildError(`${missing.join(', ')} missing (scripts/install-deps.sh --with-tests installs them)`);
  const meson = capture('meson', ['--version']).trim();
  if (meson !== pins.meson) throw new BuildError(`the build is pinned to meson ${pins.meson}, this machine has ${meson}`);

  const sourcesDir = fetchSources({ repo, cache, pins });
  checkThirdParty(repo, pins);

  const prefixOf = new Map();
  for (const name of stageOrder(recipes)) {
    const recipe = recipes.get(name);
    const prefix = path.join(stagesDir, `${name}-${keys.get(name)}`);
    prefixOf.set(name, prefix);
    if (fs.existsSync(path.join(prefix, '.complete'))) continue;
    const begun = Date.now();
    const ids = recipe.sources.map((source) => sourceId(pins, source).split(' ')[0]);
    console.log(`== building ${name} (${ids.join(' ')})`);
    buildStage({
      repo, name, recipeFile: recipe.file, prefix, workDir, sourcesDir,
      deps: dependencyClosure(recipes, name).map((dep) => [dep, prefixOf.get(dep)]),
    });
    console.log(`   ${name}: ${seconds(begun)} s`);
  }

  const ffmpeg = recipes.get('ffmpeg');
  if (!ffmpeg) throw new BuildError('no recipe named ffmpeg: the recorder\'s FFmpeg comes from it');
  const partial = `${final}.partial`;
  fs.rmSync(partial, { recursive: true, force: true });
  fs.mkdirSync(partial, { recursive: true });
  assembleBundle(`${partial}/bundle`, { recipes, prefixOf });
  sourceArchive(`${partial}/sources.tar`, { repo, pins, sourcesDir });
  for (const { from, to } of recorderFfmpegLayout(prefixOf.get('ffmpeg'))) {
    fs.mkdirSync(path.dirname(`${partial}/ffmpeg/${to}`), { recursive: true });
    run('cp', ['-a', from, `${partial}/ffmpeg/${to}`]);
  }
  fs.rmSync(final, { recursive: true, force: true });
  fs.renameSync(partial, final);
  fs.writeFileSync(`${final}/done`, '');

  for (const prefix of prefixOf.values()) touch(prefix);
  prune(cache, stagesDir);

  const count = filesUnder(final, 'bundle').length;
  const bytes = capture('du', ['-sb', `${final}/bundle`]).split('\t')[0];
  console.log(`built in ${seconds(started)} s: ${count} files, ${bytes} bytes`);
  deliver(final, out, shown, pins);
}

if (process.argv[1] && import.meta.url === pathToFileURL(fs.realpathSync(process.argv[1])).href) {
  try {
    main(process.argv.slice(2));
  } catch (error) {
    // The build's own faults and the system's (a full disk, a missing file)
    // as one line; anything else is a fault of this program, with its trace.
    if (!(error instanceof BuildError) && !error.code) throw error;
    console.error(`error: ${error.message}`);
    process.exit(1);
  }
}
