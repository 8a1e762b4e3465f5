<?php

declare(strict_types=1);

// Compiles an app's templates, and the shared ones it extends, into the
// app's cache/twig directory, which its pool then only reads:
//   php warm_templates.php /quorix/webapp/portal
// Run by the installer as root after the code is in place; the old
// compiled files go first, so a template changed by an update never
// renders from a stale copy.

namespace Quorix\Web\Frame;

require_once __DIR__ . '/twig.php';

use Twig\Cache\FilesystemCache;

if ($argc !== 2 || !is_dir($argv[1] . '/templates')) {
    fwrite(STDERR, "usage: php warm_templates.php APP_DIR (a directory holding templates/)\n");
    exit(2);
}
$templates = rtrim($argv[1], '/') . '/templates';
$cacheDir = templateCacheDir($templates);

/** @return list<string> the .twig files under $dir, relative to it */
function templateNames(string $dir): array
{
    $names = [];
    $files = new \RecursiveIteratorIterator(new \RecursiveDirectoryIterator($dir, \FilesystemIterator::SKIP_DOTS));
    foreach ($files as $file) {
        if ($file->isFile() && str_ends_with($file->getFilename(), '.twig')) {
            $names[] = substr($file->getPathname(), strlen($dir) + 1);
        }
    }
    sort($names);
    return $names;
}

function removeTree(string $dir): void
{
    if (!is_dir($dir) || is_link($dir)) {
        return;
    }
    $entries = new \RecursiveIteratorIterator(
        new \RecursiveDirectoryIterator($dir, \FilesystemIterator::SKIP_DOTS),
        \RecursiveIteratorIterator::CHILD_FIRST,
    );
    foreach ($entries as $entry) {
        $entry->isDir() && !$entry->isLink() ? rmdir($entry->getPathname()) : unlink($entry->getPathname());
    }
    rmdir($dir);
}

removeTree($cacheDir);
$twig = twigEnvironment($templates, new FilesystemCache($cacheDir));
$count = 0;
foreach ([$templates, dirname(__DIR__) . '/templates'] as $dir) {
    foreach (templateNames($dir) as $name) {
        $twig->load($name);
        $count++;
    }
}
echo "compiled $count template(s) into $cacheDir\n";
