<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

require_once '/usr/share/php/Twig/autoload.php';

use Twig\Environment;
use Twig\Loader\FilesystemLoader;

/**
 * The app's templates first, then the shared ones (layout, error page).
 * Escaping is named rather than left to the file-name guess, and there is
 * no cache: the code directory is read-only to the app's user.
 */
function twigEnvironment(string $appTemplates): Environment
{
    $loader = new FilesystemLoader([$appTemplates, dirname(__DIR__) . '/templates']);
    return new Environment($loader, [
        'autoescape' => 'html',
        'strict_variables' => true,
        'cache' => false,
    ]);
}
