<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\signedIn;
use function Quorix\Web\Admin\view;

use const Quorix\Web\Admin\ENDED;

return static function (Request $request, App $app): Page {
    if (signedIn() !== null) {
        return Page::redirect('/');
    }
    return view('login.html.twig', [
        'title' => 'Sign in',
        'notice' => ENDED[$request->param('ended')] ?? null,
        'error' => null,
        'typed' => '',
    ], null);
};
