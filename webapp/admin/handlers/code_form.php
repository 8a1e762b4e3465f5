<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\pendingUsername;
use function Quorix\Web\Admin\view;

return static function (Request $request, App $app): Page {
    $username = pendingUsername();
    if ($username === null) {
        return Page::redirect('/login?ended=code_expired');
    }
    return view('code.html.twig', ['title' => 'Sign in: code', 'error' => null, 'pending' => $username], null);
};
